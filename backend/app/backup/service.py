"""Backup and restore of the whole SQLite database, and the automatic daily backup.

A backup is taken with SQLite's online backup API in one step: it copies every
page from one read snapshot, so it is consistent while a sync or an import
writes. A restore checks the decrypted file completely (integrity, our tables, a
schema revision this version knows) before it touches the live database, and then
copies it over the live one with the same API, in one write transaction: a wrong
password, a damaged file or a foreign database change nothing.

On PostgreSQL the server's own tools (pg_dump, pg_restore) back up the database;
Zentavo says so instead of pretending.
"""

from __future__ import annotations

import logging
import os
import sqlite3
import tempfile
from collections.abc import Callable
from datetime import date, datetime
from pathlib import Path

from sqlalchemy import Engine
from sqlalchemy.orm import Session

from app.backup.archive import MIN_PASSWORD_LENGTH, BackupHeader, BackupUnreadable, seal, unseal
from app.backup.models import DEFAULT_KEEP, SINGLE_ROW_ID, BackupSettings
from app.backup.schemas import AutoBackupOut, BackupSettingsIn, BackupSettingsOut
from app.core.crypto import SecretDecryptError, decrypt_secret, encrypt_secret
from app.core.errors import ApiError
from app.core.migrate import MIGRATIONS_DIR, _revision_ids, stored_revisions, upgrade_to_head
from app.core.os_error_text import os_error_text

log = logging.getLogger("zentavo.backup")

NOT_ON_POSTGRES = ("Die Datenbank liegt auf einem PostgreSQL-Server. Sicherung und Wiederherstellung übernehmen "
                   "dort die Werkzeuge des Servers (pg_dump und pg_restore).")
UNREADABLE = "Das Passwort ist falsch oder die Datei ist beschädigt. Es wurde nichts verändert."
FILE_PREFIX = "zentavo-sicherung-"
FILE_SUFFIX = ".zvbackup"
# tables every Zentavo database has; a file without them is not ours
_REQUIRED_TABLES = {"alembic_version", "security_settings", "bank_connections", "accounts", "transactions"}
_BUSY_TIMEOUT_S = 30


# --- the database file ---------------------------------------------------------------------------

def sqlite_path(engine: Engine) -> Path:
    if engine.dialect.name != "sqlite" or not engine.url.database:
        raise ApiError(409, NOT_ON_POSTGRES)
    return Path(engine.url.database)


def check_password(password: str) -> None:
    if len(password) < MIN_PASSWORD_LENGTH:
        raise ApiError(422, f"Das Passwort der Sicherung muss mindestens {MIN_PASSWORD_LENGTH} Zeichen haben.")


def _snapshot(path: Path) -> bytes:
    with tempfile.TemporaryDirectory(dir=path.parent) as tmp:
        target = Path(tmp) / "snapshot.db"
        source = sqlite3.connect(path, timeout=_BUSY_TIMEOUT_S)
        copy = sqlite3.connect(target)
        try:
            source.backup(copy)  # all pages in one step: one consistent snapshot
        finally:
            copy.close()
            source.close()
        return target.read_bytes()


def create_backup(engine: Engine, password: str, now: datetime) -> bytes:
    """The encrypted backup file of the whole database."""
    check_password(password)
    path = sqlite_path(engine)
    database = _snapshot(path)
    blob = seal(database, password, BackupHeader(now.isoformat(), ",".join(sorted(stored_revisions(engine)))))
    log.info("backup made: %d bytes of database, %d bytes in the file", len(database), len(blob))
    return blob


def backup_filename(now: datetime) -> str:
    return f"{FILE_PREFIX}{now.astimezone():%Y-%m-%d-%H%M%S}{FILE_SUFFIX}"


# --- restore -----------------------------------------------------------------------------------------

def _known_revisions() -> set[str]:
    return {rev for path in (MIGRATIONS_DIR / "versions").glob("*.py")
            if (rev := _revision_ids(path.read_text(encoding="utf-8"))[0])}


def _check_candidate(path: Path) -> None:
    """Raises ApiError unless the file is a sound Zentavo database this version can use."""
    try:
        connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
        try:
            if connection.execute("PRAGMA integrity_check").fetchone()[0] != "ok":
                raise ApiError(422, UNREADABLE)
            tables = {row[0] for row in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
            if not _REQUIRED_TABLES <= tables:
                raise ApiError(422, "Die Datei ist keine Zentavo-Sicherung. Es wurde nichts verändert.")
            revisions = {row[0] for row in connection.execute("SELECT version_num FROM alembic_version")}
        finally:
            connection.close()
    except sqlite3.DatabaseError:
        raise ApiError(422, UNREADABLE) from None
    if not revisions or not revisions <= _known_revisions():
        raise ApiError(422, "Die Sicherung stammt aus einer neueren Zentavo-Version. Bitte zuerst Zentavo "
                            "aktualisieren. Es wurde nichts verändert.")


def restore_backup(engine: Engine, blob: bytes, password: str) -> BackupHeader:
    """Replaces the whole database with the backup's; afterwards the schema is brought
    to this version's head. The caller ends every session first."""
    path = sqlite_path(engine)
    try:
        database, header = unseal(blob, password)
    except BackupUnreadable as exc:
        log.warning("restore refused: %s", exc)
        raise ApiError(422, UNREADABLE) from None
    with tempfile.TemporaryDirectory(dir=path.parent) as tmp:
        candidate = Path(tmp) / "restore.db"
        candidate.write_bytes(database)
        _check_candidate(candidate)
        source = sqlite3.connect(candidate)
        live = sqlite3.connect(path, timeout=_BUSY_TIMEOUT_S)
        try:
            source.backup(live)  # one write transaction over the live database
        finally:
            live.close()
            source.close()
    engine.dispose()  # pooled connections knew the old schema
    upgrade_to_head(engine)
    log.info("database restored from a backup of %s", header.created_at)
    return header


# --- automatic backup ----------------------------------------------------------------------------------

def get_settings(db: Session) -> BackupSettings:
    settings = db.get(BackupSettings, SINGLE_ROW_ID)
    if settings is None:
        settings = BackupSettings(id=SINGLE_ROW_ID, auto_enabled=False, folder="", keep=DEFAULT_KEEP)
    return settings


def settings_out(db: Session, engine: Engine) -> BackupSettingsOut:
    s = get_settings(db)
    supported = engine.dialect.name == "sqlite"
    return BackupSettingsOut(
        supported=supported, message=None if supported else NOT_ON_POSTGRES, auto_enabled=s.auto_enabled,
        folder=s.folder, keep=s.keep, has_password=s.password_enc is not None, last_auto_at=s.last_auto_at,
        last_auto_file=s.last_auto_file, last_error=s.last_error)


def _failure_reason(exc: Exception) -> str:
    if isinstance(exc, ApiError):
        return exc.detail
    if isinstance(exc, OSError):
        return os_error_text(exc)
    return "das gespeicherte Passwort der Sicherung lässt sich nicht öffnen"


def _usable_folder(folder: str) -> Path:
    path = Path(folder).expanduser()
    if not folder or not path.is_absolute():
        raise ApiError(422, "Bitte den Ordner für die Sicherungen als vollständigen Pfad angeben (z. B. "
                            "/home/name/Sicherungen).")
    try:
        path.mkdir(parents=True, exist_ok=True, mode=0o700)
    except OSError as exc:
        raise ApiError(422, f"Der Ordner „{folder}“ kann nicht angelegt werden: {os_error_text(exc)}.") from None
    if not path.is_dir() or not os.access(path, os.W_OK | os.X_OK):
        raise ApiError(422, f"In den Ordner „{folder}“ kann nicht geschrieben werden.")
    return path


def update_settings(db: Session, engine: Engine, key: bytes, data: BackupSettingsIn) -> BackupSettings:
    s = get_settings(db)
    folder = data.folder.strip()
    if data.password:
        check_password(data.password)
        s.password_enc = encrypt_secret(key, data.password)
    if data.auto_enabled:
        sqlite_path(engine)
        _usable_folder(folder)
        if s.password_enc is None:
            raise ApiError(422, "Für die automatische Sicherung bitte ein Passwort festlegen.")
    s.auto_enabled, s.folder, s.keep = data.auto_enabled, folder, data.keep
    db.add(s)
    db.flush()
    return s


def _write_new_file(folder: Path, name: str, blob: bytes) -> Path:
    """Written under a temporary name and renamed, so a half-written file never looks like a backup."""
    target = folder / name
    temporary = folder / f".{name}.tmp"
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        with os.fdopen(descriptor, "wb") as out:
            out.write(blob)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, target)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise
    return target


def _prune(folder: Path, keep: int) -> list[Path]:
    """Removes the oldest automatic backups beyond `keep` (the names sort by time)."""
    files = sorted(p for p in folder.glob(f"{FILE_PREFIX}*{FILE_SUFFIX}") if p.is_file())
    removed = files[:max(len(files) - keep, 0)]
    for path in removed:
        path.unlink(missing_ok=True)
    return removed


def run_auto_backup(db: Session, engine: Engine, secrets_key: Callable[[], bytes], today: date,
                    now: datetime) -> AutoBackupOut:
    """The day's first automatic backup, when switched on and not made yet today."""
    s = get_settings(db)
    if not s.auto_enabled or s.last_auto_on == today or engine.dialect.name != "sqlite":
        return AutoBackupOut(done=False)
    key = secrets_key()
    try:
        if s.password_enc is None:
            raise ApiError(422, "es ist kein Passwort hinterlegt")
        password = decrypt_secret(key, s.password_enc)
        folder = _usable_folder(s.folder)
        blob = create_backup(engine, password, now)
        path = _write_new_file(folder, backup_filename(now), blob)
        removed = _prune(folder, s.keep)
    except (ApiError, OSError, SecretDecryptError) as exc:
        reason = _failure_reason(exc)
        log.warning("automatic backup failed: %s (%s)", reason, exc)
        s.last_error = f"Automatische Sicherung fehlgeschlagen: {reason}"
        db.add(s)
        db.commit()
        raise ApiError(500, s.last_error) from None
    s.last_auto_on, s.last_auto_at, s.last_auto_file, s.last_error = today, now, str(path), None
    db.add(s)
    db.commit()
    log.info("automatic backup written (%d older removed)", len(removed))
    return AutoBackupOut(done=True, file=str(path))
