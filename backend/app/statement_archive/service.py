"""The statement archive: statements from the bank's sync, CAMT files imported by
hand, the list by account and year and the stored file. The caller commits."""

from __future__ import annotations

import hashlib
import logging
from dataclasses import dataclass
from datetime import date, datetime

from sqlalchemy import select
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.banking.connector import ElectronicStatement
from app.core.errors import ApiError
from app.statement_archive.models import ArchivedStatement
from app.statement_archive.schemas import ArchivedStatementOut

log = logging.getLogger("zentavo.statements")

MEDIA_TYPES = {"pdf": "application/pdf", "camt": "application/xml", "mt940": "text/plain"}
_EXTENSIONS = {"pdf": "pdf", "camt": "xml", "mt940": "sta"}


@dataclass(frozen=True)
class StoredFile:
    content: bytes
    filename: str
    media_type: str


def known_keys(db: Session, account_id: int) -> set[tuple[str, int, int]]:
    """(kind, year, number) of the account's numbered statements from the bank."""
    rows = db.execute(select(ArchivedStatement.kind, ArchivedStatement.year, ArchivedStatement.number)
                      .where(ArchivedStatement.account_id == account_id, ArchivedStatement.number.is_not(None)))
    return {(kind, year, number) for kind, year, number in rows}


def open_receipts(db: Session, account_id: int) -> list[tuple[int, bytes]]:
    """(id, receipt code) of stored statements whose receipt the bank has not had yet."""
    rows = db.execute(select(ArchivedStatement.id, ArchivedStatement.receipt_code).where(
        ArchivedStatement.account_id == account_id, ArchivedStatement.receipt_code.is_not(None),
        ArchivedStatement.acknowledged_at.is_(None)))
    return [(statement_id, code) for statement_id, code in rows]


def _filename(account: Account, kind: str, year: int, number: int | None, period_to: date | None) -> str:
    tail = f"{year}-{number:03d}" if number is not None else (period_to or date(year, 1, 1)).isoformat()
    return f"Kontoauszug-{account.iban}-{tail}.{_EXTENSIONS.get(kind, 'dat')}"


def _statement_year(statement: ElectronicStatement, today: date) -> int:
    for candidate in (statement.year, statement.period_to and statement.period_to.year,
                      statement.period_from and statement.period_from.year,
                      statement.created_on and statement.created_on.year):
        if candidate:
            return int(candidate)
    return today.year


def keep_from_bank(db: Session, account: Account, statements: list[ElectronicStatement],
                   now: datetime) -> int:
    """Stores the statements not yet archived; answers how many were new."""
    have = known_keys(db, account.id)
    hashes = set(db.scalars(select(ArchivedStatement.sha256).where(ArchivedStatement.account_id == account.id)))
    stored = 0
    for s in statements:
        year = _statement_year(s, now.date())
        digest = hashlib.sha256(s.content).hexdigest()
        if (s.number is not None and (s.kind, year, s.number) in have) or digest in hashes:
            continue
        db.add(ArchivedStatement(
            account_id=account.id, source="bank", kind=s.kind, year=year, number=s.number,
            period_from=s.period_from, period_to=s.period_to, created_on=s.created_on,
            filename=_filename(account, s.kind, year, s.number, s.period_to), size=len(s.content),
            sha256=digest, content=s.content, fetched_at=now, receipt_code=s.receipt_code))
        if s.number is not None:
            have.add((s.kind, year, s.number))
        hashes.add(digest)
        stored += 1
    db.flush()
    if stored:
        log.info("statement archive: %d statements of account %s kept", stored, account.id)
    return stored


def mark_acknowledged(db: Session, statement_ids: list[int], now: datetime) -> None:
    for statement in db.scalars(select(ArchivedStatement).where(ArchivedStatement.id.in_(statement_ids))):
        statement.acknowledged_at = now
        statement.receipt_code = None  # no longer needed once the bank has it
    db.flush()


def _plain_name(filename: str) -> str:
    """The uploaded name without folders or control characters (it goes into a download header)."""
    name = filename.replace("\\", "/").rsplit("/", 1)[-1]
    name = "".join(c for c in name if c.isprintable() and c != '"').strip()
    return name[:255] or "camt.xml"


def keep_import(db: Session, account: Account, filename: str, content: bytes, period: tuple[date, date] | None,
                now: datetime) -> bool:
    """Keeps a CAMT file imported by hand beside the bank's statements; the same file
    twice is kept once. Answers whether it was new."""
    filename = _plain_name(filename)
    digest = hashlib.sha256(content).hexdigest()
    if db.scalar(select(ArchivedStatement.id).where(ArchivedStatement.account_id == account.id,
                                                    ArchivedStatement.sha256 == digest)) is not None:
        return False
    year = (period[1] if period else now.date()).year
    db.add(ArchivedStatement(
        account_id=account.id, source="import", kind="camt", year=year, number=None,
        period_from=period[0] if period else None, period_to=period[1] if period else None, created_on=None,
        filename=filename, size=len(content), sha256=digest, content=content, fetched_at=now))
    db.flush()
    return True


def list_statements(db: Session, account_id: int | None, year: int | None) -> list[ArchivedStatementOut]:
    """Newest first; without the files themselves."""
    columns = [getattr(ArchivedStatement, name) for name in ArchivedStatementOut.model_fields
               if name != "acknowledged"] + [ArchivedStatement.receipt_code.is_(None)]
    query = select(*columns, ArchivedStatement.acknowledged_at)
    if account_id is not None:
        query = query.where(ArchivedStatement.account_id == account_id)
    if year is not None:
        query = query.where(ArchivedStatement.year == year)
    query = query.order_by(ArchivedStatement.year.desc(), ArchivedStatement.number.desc(),
                           ArchivedStatement.period_to.desc(), ArchivedStatement.id.desc())
    names = [n for n in ArchivedStatementOut.model_fields if n != "acknowledged"]
    out = []
    for row in db.execute(query):
        values = dict(zip(names, row[:len(names)]))
        no_code, acknowledged_at = row[len(names)], row[len(names) + 1]
        values["acknowledged"] = True if acknowledged_at else (None if no_code else False)
        out.append(ArchivedStatementOut(**values))
    return out


def stored_file(db: Session, statement_id: int) -> StoredFile:
    statement = db.get(ArchivedStatement, statement_id)
    if statement is None:
        raise ApiError(404, "Kontoauszug nicht gefunden")
    return StoredFile(statement.content, statement.filename,
                      MEDIA_TYPES.get(statement.kind, "application/octet-stream"))
