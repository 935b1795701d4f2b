"""Finding a bank by its code (BLZ): name and BIC from the Bundesbank's bank
code data that schwifty ships, the FinTS address from the institute list.

The institute list is the CSV the Deutsche Kreditwirtschaft sends to
registered FinTS products (Windows-1252, semicolons, one header row whose
spacing varies: columns are matched by name after collapsing blanks). It is
the registrant's to use, not ours to ship: the user imports the file once; it
is kept, reduced to what the lookup needs, as `fints-institutes.json` in the
data folder. Only `https://` PIN/TAN addresses are kept (the transport refuses
anything else); a BLZ listed several times keeps its most recently changed row.
"""

from __future__ import annotations

import csv
import io
import json
import logging
import os
import re
import threading
from dataclasses import dataclass
from datetime import date, datetime
from pathlib import Path

from app.core.config import load_settings
from app.core.errors import ApiError

log = logging.getLogger("zentavo.banks.directory")

FILE_NAME = "fints-institutes.json"
MAX_BYTES = 20 * 1024 * 1024
_REQUIRED = ("BLZ", "Institut", "PIN/TAN-Zugang URL")
_WRONG_FILE = ("Die Datei ist keine Institutsliste der Deutschen Kreditwirtschaft: es fehlen die Spalten "
               "„BLZ“, „Institut“ und „PIN/TAN-Zugang URL“.")
_lock = threading.Lock()


@dataclass(frozen=True)
class DirectoryInfo:
    count: int
    list_date: date | None  # the newest "Datum letzte Änderung" in the list
    imported_at: datetime | None


@dataclass(frozen=True)
class Lookup:
    blz: str
    found: bool
    name: str | None
    bic: str | None
    fints_url: str | None
    fints_version: str | None
    city: str | None


def checked_blz(text: str) -> str:
    blz = "".join((text or "").split())
    if not re.fullmatch(r"\d{8}", blz):
        raise ApiError(422, "Die BLZ besteht aus genau 8 Ziffern.")
    return blz


def _path() -> Path:
    return load_settings().data_dir / FILE_NAME


# --- reading the list ------------------------------------------------------------------------

def _column(name: str) -> str:
    return " ".join(name.replace("\ufeff", "").split())


def _date(text: str) -> date | None:
    try:
        return datetime.strptime(text.strip(), "%d.%m.%Y").date()
    except ValueError:
        return None


def parse_institute_list(data: bytes) -> tuple[dict[str, dict], date | None]:
    """The usable entries by BLZ and the list's date; ApiError 422 for a file
    that is not such a list or has no usable entry."""
    if data.startswith(b"\xef\xbb\xbf"):
        text = data[3:].decode("utf-8", errors="replace")
    else:
        text = data.decode("cp1252", errors="replace")
    rows = csv.reader(io.StringIO(text, newline=""), delimiter=";")
    header = next(rows, None)
    columns = {_column(h): i for i, h in enumerate(header or [])}
    if any(c not in columns for c in _REQUIRED):
        raise ApiError(422, _WRONG_FILE)

    def cell(row: list[str], name: str) -> str:
        index = columns.get(name)
        return row[index].strip() if index is not None and index < len(row) else ""

    entries: dict[str, dict] = {}
    newest: date | None = None
    for row in rows:
        blz, url = cell(row, "BLZ"), cell(row, "PIN/TAN-Zugang URL")
        if not re.fullmatch(r"\d{8}", blz) or not url.lower().startswith("https://"):
            continue  # numbered empty rows, institutes without PIN/TAN access, plain http
        changed = _date(cell(row, "Datum letzte Änderung"))
        if changed is not None and (newest is None or changed > newest):
            newest = changed
        entry = {"name": cell(row, "Institut") or None, "bic": cell(row, "BIC") or None,
                 "city": cell(row, "Ort") or None, "url": url, "version": cell(row, "Version") or None,
                 "changed": changed.isoformat() if changed else ""}
        earlier = entries.get(blz)
        if earlier is None or entry["changed"] > earlier["changed"]:
            entries[blz] = entry
    if not entries:
        raise ApiError(422, "Die Institutsliste enthält keine Bank mit PIN/TAN-Zugang über https.")
    return entries, newest


# --- storing and loading -----------------------------------------------------------------------

def import_list(data: bytes, now: datetime) -> DirectoryInfo:
    if len(data) > MAX_BYTES:
        raise ApiError(413, f"Die Datei ist zu groß (höchstens {MAX_BYTES // (1024 * 1024)} MB).")
    entries, newest = parse_institute_list(data)
    stored = {"imported_at": now.isoformat(), "list_date": newest.isoformat() if newest else None,
              "institutes": entries}
    path = _path()
    with _lock:
        path.parent.mkdir(parents=True, exist_ok=True)
        temporary = path.with_suffix(".tmp")
        temporary.write_text(json.dumps(stored, ensure_ascii=False), encoding="utf-8")
        os.chmod(temporary, 0o600)
        temporary.replace(path)
        _cache.clear()
    log.info("institute list imported: %d institutes with PIN/TAN access, dated %s", len(entries), newest)
    return DirectoryInfo(len(entries), newest, now)


_cache: dict[str, dict] = {}


def _load() -> dict:
    path = _path()
    with _lock:
        key = str(path)
        cached = _cache.get(key)
        if cached is not None:
            return cached
        try:
            loaded = json.loads(path.read_text(encoding="utf-8"))
        except FileNotFoundError:
            loaded = {}
        except (OSError, ValueError):
            log.warning("stored institute list %s not readable; lookups go without it", path, exc_info=True)
            loaded = {}
        _cache[key] = loaded
        return loaded


def info() -> DirectoryInfo:
    stored = _load()
    imported = stored.get("imported_at")
    listed = stored.get("list_date")
    return DirectoryInfo(len(stored.get("institutes") or {}), date.fromisoformat(listed) if listed else None,
                         datetime.fromisoformat(imported) if imported else None)


# --- lookup -------------------------------------------------------------------------------------

def _bundesbank(blz: str) -> tuple[str | None, str | None]:
    """Name and BIC from the bank code data schwifty ships (loaded on first use)."""
    from schwifty import BIC
    from schwifty.exceptions import SchwiftyException

    try:
        bic = BIC.from_bank_code("DE", blz)
    except (SchwiftyException, ValueError, KeyError):
        return None, None
    names = list(getattr(bic, "bank_names", None) or [])
    return (names[0] if names else None), str(bic)


def lookup(blz_text: str) -> Lookup:
    blz = checked_blz(blz_text)
    name, bic = _bundesbank(blz)
    entry = (_load().get("institutes") or {}).get(blz) or {}
    name = name or entry.get("name")
    bic = bic or entry.get("bic")
    return Lookup(blz=blz, found=bool(name or entry), name=name, bic=bic, fints_url=entry.get("url"),
                  fints_version=entry.get("version"), city=entry.get("city"))
