"""Why the service could not start, in German words for the page.

Read from the exception alone, without importing the database libraries: the
start gate must be able to say it even when those imports were what failed."""

from __future__ import annotations

import errno

from app.core.os_error_text import os_error_text

DATABASE_PREFIX = "Zentavo konnte die Datenbank nicht öffnen"
GENERAL_PREFIX = "Zentavo konnte nicht starten"
UNKNOWN_REASON = "unerwarteter Fehler (Einzelheiten im Protokoll backend.log)"

# SQLite's own texts (the same in every locale) -> German reason
_SQLITE_REASONS = (
    ("unable to open database file", "die Datei lässt sich nicht öffnen oder anlegen"),
    ("file is not a database", "die Datei ist keine Datenbank oder ist beschädigt"),
    ("database disk image is malformed", "die Datei ist beschädigt"),
    ("database is locked", "die Datenbank ist von einem anderen Programm gesperrt"),
    ("database or disk is full", "kein Platz mehr auf dem Datenträger"),
    ("attempt to write a readonly database", "die Datei ist schreibgeschützt"),
    ("disk i/o error", "Lese- oder Schreibfehler des Datenträgers"),
)


def _causes(exc: BaseException):
    """The exception and what it wraps (SQLAlchemy's `orig`, chained causes)."""
    seen: set[int] = set()
    current: BaseException | None = exc
    while current is not None and id(current) not in seen:
        seen.add(id(current))
        yield current
        current = getattr(current, "orig", None) or current.__cause__ or current.__context__


def _database_reason(exc: BaseException) -> str | None:
    for cause in _causes(exc):
        module = type(cause).__module__
        text = str(cause).lower()
        if module == "sqlite3":
            for needle, reason in _SQLITE_REASONS:
                if needle in text:
                    return reason
            return UNKNOWN_REASON
        if module.startswith("psycopg"):
            if "connection" in text or "connect" in text:
                return "der Datenbankserver ist nicht erreichbar oder lehnt die Anmeldung ab"
            return UNKNOWN_REASON
        if module.startswith("alembic") and "can't locate revision" in text:
            return "sie stammt von einer neueren Zentavo-Version"
        if module.startswith("sqlalchemy") and type(cause).__name__ == "ArgumentError":
            return "die Datenbankadresse (ZV_DATABASE_URL) ist ungültig"
    return None


def start_failure_message(exc: BaseException) -> str:
    """The German message every request gets after the start failed with `exc`."""
    reason = _database_reason(exc)
    if reason is not None:
        return f"{DATABASE_PREFIX}: {reason}"
    for cause in _causes(exc):
        if isinstance(cause, OSError) and cause.errno is not None:
            # the start only makes folders: one that exists as something else is a file in the way
            text = "dort liegt eine Datei statt eines Ordners" if cause.errno == errno.EEXIST else os_error_text(cause)
            where = f"{cause.filename}: " if cause.filename else ""
            return f"{GENERAL_PREFIX}: {where}{text}"
    return f"{GENERAL_PREFIX}: {UNKNOWN_REASON}"
