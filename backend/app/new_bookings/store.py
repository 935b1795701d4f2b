"""The one path by which new bookings enter the database, for statement imports
and bank syncs alike: bookings already stored (from either source) are
recognised by their dedup hash, rules categorise the new ones and their
partners in transfers between own accounts are found, all with reads, before
the short write that inserts and links them. The caller commits.
"""

from __future__ import annotations

from collections import Counter
from collections.abc import Iterable
from dataclasses import dataclass
from datetime import date, datetime
from decimal import Decimal
from typing import Protocol

from sqlalchemy import select
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.core.clock import system_clock
from app.core.errors import ApiError
from app.core.money import MAX_ABS_AMOUNT, to_cents
from app.core.plain_text import clean_bank_text
from app.new_bookings.bulk_insert import insert_rows
from app.rules.engine import categorize_new_rows
from app.transactions.dedup import dedup_hash
from app.transactions.models import Transaction, search_text_of
from app.transfer_pairing.service import link_planned, plan_links_for_new

_HASH_LOOKUP_CHUNK = 500


class Booking(Protocol):
    """What a source hands over for one booked entry (a CAMT entry, a bank booking)."""

    booking_date: date
    value_date: date | None
    amount: Decimal
    currency: str | None
    counterparty: str | None
    counterparty_iban: str | None
    purpose: str | None
    end_to_end_id: str | None
    mandate_id: str | None
    booking_text: str | None
    # the bank's own reference: `reference` on a CAMT entry, `bank_reference` on a bank booking


def _reference(entry: Booking) -> str | None:
    reference = getattr(entry, "reference", None)
    return reference if reference is not None else getattr(entry, "bank_reference", None)


@dataclass(frozen=True)
class Stored:
    new: int
    duplicates: int


def numbered_hashes(batches: Iterable[Iterable[Booking]]) -> dict[str, Booking]:
    """Bookings by dedup hash. Equal bookings within one batch (one statement,
    one fetch) are numbered; the same booking in two batches counts once."""
    result: dict[str, Booking] = {}
    for batch in batches:
        seen: Counter[str] = Counter()
        for entry in batch:
            fields = (entry.booking_date, entry.amount, entry.counterparty_iban, _reference(entry), entry.purpose)
            base = dedup_hash(*fields)
            occurrence = seen[base]
            seen[base] += 1
            result.setdefault(base if occurrence == 0 else dedup_hash(*fields, occurrence), entry)
    return result


def store_bookings(db: Session, account: Account, candidates: dict[str, Booking], source: str,
                   now: datetime | None = None) -> Stored:
    """Inserts the candidates (from numbered_hashes) that the account does not hold yet."""
    existing = _existing_hashes(db, account.id, list(candidates))
    now = now or system_clock()
    rows = [_row(account, entry, digest, source, now) for digest, entry in candidates.items()
            if digest not in existing]
    if rows:
        # everything is worked out with reads first; the write (which holds the
        # database's write lock until the caller commits) is the insert and the links
        categorize_new_rows(db, rows)
        links = plan_links_for_new(db, account.id, rows)
        # The rows are complete column values, so they go to the table itself in bulk
        # (the ORM's bulk path would inspect every row once more); only the linked
        # bookings' ids are needed, matched by their dedup hash (unique per account).
        new_ids = insert_rows(db, account.id, rows, [link.row["dedup_hash"] for link in links])
        link_planned(db, links, {id(link.row): new_ids[link.row["dedup_hash"]] for link in links})
    return Stored(new=len(rows), duplicates=len(candidates) - len(rows))


def unstorable(amount: Decimal) -> str | None:
    """Why an amount cannot be stored exactly (as whole cents in range), or None."""
    if abs(amount) > MAX_ABS_AMOUNT:
        return "ist zu groß"
    try:
        to_cents(amount)
    except ValueError:
        return "hat Bruchteile eines Cents"
    return None


def _existing_hashes(db: Session, account_id: int, digests: list[str]) -> set[str]:
    found: set[str] = set()
    for start in range(0, len(digests), _HASH_LOOKUP_CHUNK):
        chunk = digests[start:start + _HASH_LOOKUP_CHUNK]
        found.update(db.scalars(select(Transaction.dedup_hash).where(
            Transaction.account_id == account_id, Transaction.dedup_hash.in_(chunk))))
    return found


def _clip(text: str | None, length: int) -> str | None:
    text = clean_bank_text(text)
    return text[:length] if text else None


def _row(account: Account, entry: Booking, digest: str, source: str, now: datetime) -> dict:
    reason = unstorable(entry.amount)
    if reason:
        what = "CAMT-Datei nicht lesbar" if source == "camt" else "Buchung der Bank nicht speicherbar"
        raise ApiError(422, f"{what}: Betrag {entry.amount} vom {entry.booking_date:%d.%m.%Y} {reason}.")
    # Texts are stored without control characters; the dedup hash stays that of the bank's text.
    counterparty, purpose = _clip(entry.counterparty, 200), clean_bank_text(entry.purpose)
    return dict(
        account_id=account.id, booking_date=entry.booking_date, value_date=entry.value_date,
        amount=entry.amount, currency=(entry.currency or account.currency)[:3],
        counterparty=counterparty, counterparty_iban=_clip(entry.counterparty_iban, 34),
        purpose=purpose, end_to_end_id=_clip(entry.end_to_end_id, 100),
        mandate_id=_clip(entry.mandate_id, 100), bank_reference=_clip(_reference(entry), 100),
        booking_text=_clip(entry.booking_text, 200), source=source, reviewed=False, dedup_hash=digest,
        search_text=search_text_of(counterparty, purpose, entry.counterparty_iban),
        created_at=now,
    )
