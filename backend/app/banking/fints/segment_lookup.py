"""A table in place of python-fints' search for a segment's class.

For every segment it parses, the library walks all its segment classes and
works out each one's type and version from the class name (a regular
expression per class), keeping the last class that matches. That search
costs about half a millisecond per segment, so a bank sync with a hundred
statement pages spends a large share of its parsing there. The table answers
the same class: it is filled in the library's own order with the same "last
match wins", and is emptied whenever a segment class is defined later (our
own segments, a test's), so it always reflects every class the search
would see.

Written against python-fints 5.0.1 (see `library.WRITTEN_FOR`).
"""

from __future__ import annotations

import threading
from typing import Any

_lock = threading.Lock()
_table: dict[tuple[Any, Any], type] = {}
_installed = False
# the library's own search, kept for what the table does not serve (and for comparison in the tests)
library_search: Any = None


def install() -> None:
    """Lets the library's parser look segment classes up in the table (once per process)."""
    global _installed, library_search
    from fints.segments.base import FinTS3Segment, SegmentHeader

    with _lock:
        if _installed:
            return
        library_search = FinTS3Segment.find_subclass.__func__

        def find_subclass(cls, segment):
            if cls is not FinTS3Segment:
                return library_search(cls, segment)
            header = SegmentHeader.naive_parse(segment[0])
            table = _table or _filled(FinTS3Segment)
            return table.get((header.type, header.version), cls)

        def forget_table(cls, **kwargs):
            _table.clear()
            super(FinTS3Segment, cls).__init_subclass__(**kwargs)

        FinTS3Segment.find_subclass = classmethod(find_subclass)
        FinTS3Segment.__init_subclass__ = classmethod(forget_table)
        _table.clear()
        _installed = True


def _filled(base: type) -> dict[tuple[Any, Any], type]:
    table: dict[tuple[Any, Any], type] = {}
    for candidate in base._all_subclasses():
        table[(getattr(candidate, "TYPE", None), getattr(candidate, "VERSION", None))] = candidate
    with _lock:
        _table.clear()
        _table.update(table)
    return table
