"""Imports a CAMT statement file into one account, all or nothing.

Only statements of the account's IBAN are taken (a statement without any
account identification is taken too: the user chose the account). Bookings
already stored are recognised by their dedup hash. The closing balance replaces
the stored one only when it is newer and agrees with the statement's bookings.
"""

from __future__ import annotations

import logging
from collections import Counter
from datetime import date
from decimal import Decimal

from pydantic import BaseModel
from sqlalchemy import insert, select
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.accounts.service import get_account, normalize_iban
from app.camt.parser import CamtEntry, CamtError, CamtStatement, parse_camt, statements_of
from app.core.clock import system_clock
from app.core.errors import ApiError
from app.core.money import MAX_ABS_AMOUNT, to_cents
from app.rules.engine import categorize_new_rows
from app.transactions.dedup import dedup_hash
from app.transactions.models import Transaction, search_text_of
from app.transfer_pairing.service import detect_transfers

log = logging.getLogger("zentavo.camt")

_HASH_LOOKUP_CHUNK = 500


class CamtImportResult(BaseModel):
    filename: str
    new_transactions: int
    duplicates_skipped: int
    wrong_iban_skipped: int
    balance_updated: bool
    pending_skipped: int
    warnings: list[str]


def import_camt(db: Session, account_id: int, filename: str, data: bytes) -> CamtImportResult:
    account = get_account(db, account_id)
    try:
        statements = statements_of(parse_camt(data))
    except CamtError as exc:
        log.info("CAMT file for account %s refused: %s", account_id, exc)
        raise ApiError(422, f"CAMT-Datei nicht lesbar: {exc}") from None

    own_iban = normalize_iban(account.iban)
    taken: list[CamtStatement] = []
    wrong_iban = 0
    for stmt in statements:
        if _belongs_to(stmt, own_iban):
            taken.append(stmt)
        else:
            wrong_iban += len(stmt.entries)

    candidates, pending = _candidates(taken)
    existing = _existing_hashes(db, account_id, list(candidates))
    now = system_clock()
    rows = [_row(account, entry, digest, now) for digest, entry in candidates.items() if digest not in existing]
    if rows:
        categorize_new_rows(db, rows)
        db.execute(insert(Transaction), rows)
        detect_transfers(db, (min(r["booking_date"] for r in rows), max(r["booking_date"] for r in rows)))

    warnings: list[str] = []
    balance_updated = _update_balance(account, taken, warnings)
    db.flush()
    log.info("CAMT import into account %s: %d new, %d duplicates, %d other IBAN, balance %s",
             account_id, len(rows), len(candidates) - len(rows), wrong_iban,
             "updated" if balance_updated else "kept")
    return CamtImportResult(
        filename=filename, new_transactions=len(rows), duplicates_skipped=len(candidates) - len(rows),
        wrong_iban_skipped=wrong_iban, balance_updated=balance_updated, pending_skipped=pending,
        warnings=warnings,
    )


def _belongs_to(stmt: CamtStatement, own_iban: str) -> bool:
    ids = [i for i in (stmt.iban, stmt.other_account_id) if i]
    return not ids or any(normalize_iban(i) == own_iban for i in ids)


def _candidates(statements: list[CamtStatement]) -> tuple[dict[str, CamtEntry], int]:
    """Booked entries by dedup hash. Equal bookings within one statement are
    numbered; the same booking in two overlapping statements of one file
    counts once. Pending entries are left for a later statement."""
    result: dict[str, CamtEntry] = {}
    pending = 0
    for stmt in statements:
        seen: Counter[str] = Counter()
        for entry in stmt.entries:
            if not entry.booked:
                pending += 1
                continue
            base = dedup_hash(entry.booking_date, entry.amount, entry.counterparty_iban, entry.reference,
                              entry.purpose)
            occurrence = seen[base]
            seen[base] += 1
            digest = base if occurrence == 0 else dedup_hash(
                entry.booking_date, entry.amount, entry.counterparty_iban, entry.reference, entry.purpose,
                occurrence)
            result.setdefault(digest, entry)
    return result, pending


def _existing_hashes(db: Session, account_id: int, digests: list[str]) -> set[str]:
    found: set[str] = set()
    for start in range(0, len(digests), _HASH_LOOKUP_CHUNK):
        chunk = digests[start:start + _HASH_LOOKUP_CHUNK]
        found.update(db.scalars(select(Transaction.dedup_hash).where(
            Transaction.account_id == account_id, Transaction.dedup_hash.in_(chunk))))
    return found


def _clip(text: str | None, length: int) -> str | None:
    return text[:length] if text else None


def _unstorable(amount: Decimal) -> str | None:
    """Why an amount cannot be stored exactly (as whole cents in range), or None."""
    if abs(amount) > MAX_ABS_AMOUNT:
        return "ist zu groß"
    try:
        to_cents(amount)
    except ValueError:
        return "hat Bruchteile eines Cents"
    return None


def _row(account: Account, entry: CamtEntry, digest: str, now) -> dict:
    reason = _unstorable(entry.amount)
    if reason:
        raise ApiError(422, f"CAMT-Datei nicht lesbar: Betrag {entry.amount} vom "
                            f"{entry.booking_date:%d.%m.%Y} {reason}.")
    return dict(
        account_id=account.id, booking_date=entry.booking_date, value_date=entry.value_date,
        amount=entry.amount, currency=(entry.currency or account.currency)[:3],
        counterparty=_clip(entry.counterparty, 200), counterparty_iban=_clip(entry.counterparty_iban, 34),
        purpose=entry.purpose, end_to_end_id=_clip(entry.end_to_end_id, 100),
        mandate_id=_clip(entry.mandate_id, 100), bank_reference=_clip(entry.reference, 100),
        booking_text=_clip(entry.booking_text, 200), source="camt", reviewed=False, dedup_hash=digest,
        search_text=search_text_of(entry.counterparty, entry.purpose, entry.counterparty_iban),
        created_at=now,
    )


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
    reason = _unstorable(newest[1])
    if reason:
        warnings.append(f"Schlusssaldo {reason} und wurde nicht übernommen.")
        return False
    account.balance_date, account.balance = newest
    return True
