"""Bookings of a deleted category lose it. The bookings' package sits above this
one, so main.py registers what releases them; it runs in the caller's
transaction before the category itself is deleted."""

from __future__ import annotations

from typing import Callable

from sqlalchemy.orm import Session

# (session, category id) -> how many bookings were released
Releaser = Callable[[Session, int], int]

_releasers: list[Releaser] = []


def on_category_delete(releaser: Releaser) -> None:
    if releaser not in _releasers:
        _releasers.append(releaser)


def release_dependents(db: Session, category_id: int) -> int:
    return sum(release(db, category_id) for release in _releasers)
