"""Imports a CAMT statement file into one account, all or nothing.

Only statements of the account's IBAN are taken (a statement without any
account identification is taken too: the user chose the account). Bookings
already stored are recognised by their dedup hash. The closing balance replaces
the stored one only when it is newer and agrees with the statement's bookings.
"""

from __future__ import annotations

import logging
from dataclasses import dataclass
from datetime import date, datetime
from decimal import Decimal

from pydantic import BaseModel
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.accounts.service import get_account
from app.camt.parser import CamtError, CamtStatement, parse_camt, statements_of
from app.core.errors import ApiError
from app.core.iban import compact_iban
from app.new_bookings.store import numbered_hashes, store_bookings, unstorable
from app.statement_archive.service import keep_import

log = logging.getLogger("zentavo.camt")


class CamtImportResult(BaseModel):
    filename: str
    new_transactions: int
    duplicates_skipped: int
    wrong_iban_skipped: int
    balance_updated: bool
    pending_skipped: int
    warnings: list[str]


def import_camt(db: Session, account_id: int, filename: str, data: bytes, now: datetime) -> CamtImportResult:
    account = get_account(db, account_id)
    try:
        statements = statements_of(parse_camt(data))
    except CamtError as exc:
        log.info("CAMT file for account %s refused: %s", account_id, exc)
        raise ApiError(422, f"CAMT-Datei nicht lesbar: {exc}") from None

    own_iban = compact_iban(account.iban)
    taken: list[CamtStatement] = []
    wrong_iban = 0
    for stmt in statements:
        if _belongs_to(stmt, own_iban):
            taken.append(stmt)
        else:
            wrong_iban += len(stmt.entries)

    imported = import_statements(db, account, taken, filename, data, now)
    log.info("CAMT import into account %s: %d new, %d duplicates, %d other IBAN, balance %s",
             account_id, imported.new, imported.duplicates, wrong_iban,
             "updated" if imported.balance_updated else "kept")
    return CamtImportResult(
        filename=filename, new_transactions=imported.new, duplicates_skipped=imported.duplicates,
        wrong_iban_skipped=wrong_iban, balance_updated=imported.balance_updated,
        pending_skipped=imported.pending, warnings=imported.warnings,
    )


@dataclass
class Imported:
    new: int
    duplicates: int
    pending: int
    balance_updated: bool
    warnings: list[str]


def import_statements(db: Session, account: Account, taken: list[CamtStatement], filename: str, data: bytes,
                      now: datetime) -> Imported:
    """Stores the booked entries of the account's statements, takes the newest
    trustworthy closing balance and keeps the file in the statement archive."""
    # Pending entries are left for a later statement.
    pending = sum(1 for stmt in taken for entry in stmt.entries if not entry.booked)
    candidates = numbered_hashes([entry for entry in stmt.entries if entry.booked] for stmt in taken)
    stored = store_bookings(db, account, candidates, "camt")

    warnings: list[str] = []
    balance_updated = _update_balance(account, taken, warnings)
    # the file itself is kept in the statement archive, beside the bank's statements
    days = [entry.booking_date for stmt in taken for entry in stmt.entries if entry.booking_date]
    keep_import(db, account, filename, data, (min(days), max(days)) if days else None, now)
    db.flush()
    return Imported(stored.new, stored.duplicates, pending, balance_updated, warnings)


def _belongs_to(stmt: CamtStatement, own_iban: str) -> bool:
    ids = [i for i in (stmt.iban, stmt.other_account_id) if i]
    return not ids or any(compact_iban(i) == own_iban for i in ids)


def _update_balance(account: Account, statements: list[CamtStatement], warnings: list[str]) -> bool:
    newest: tuple[date, Decimal] | None = None
    for stmt in statements:
        if stmt.closing_balance is None or stmt.closing_date is None:
            continue
        if not stmt.balances_consistent:
            warnings.append(f"Schlusssaldo vom {stmt.closing_date:%d.%m.%Y} passt nicht zu den Buchungen "
                            f"des Auszugs und wurde nicht übernommen.")
            continue
        if newest is None or stmt.closing_date >= newest[0]:
            newest = (stmt.closing_date, stmt.closing_balance)
    if newest is None or (account.balance_date is not None and newest[0] <= account.balance_date):
        return False
    reason = unstorable(newest[1])
    if reason:
        warnings.append(f"Schlusssaldo {reason} und wurde nicht übernommen.")
        return False
    account.balance_date, account.balance = newest
    return True
