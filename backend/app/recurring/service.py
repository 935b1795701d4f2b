"""Recurring payments: the user's list, due dates in a horizon, detection from the
bookings, and moving a due date on once its payment is booked. The caller commits.

Reading never writes: the list and the due dates count the payments booked since
the stored due date on the fly (`current_dues`); only `catch_up` stores the
result, at start-up (see main.py)."""

from __future__ import annotations

import logging
from datetime import date, datetime, timedelta

from sqlalchemy import ColumnElement, and_, func, or_, select, type_coerce
from sqlalchemy.orm import Session
from sqlalchemy.types import BigInteger

from app.categories.models import Category
from app.core.errors import ApiError
from app.core.iban import compact_iban
from app.core.money import from_cents
from app.recurring.detection import Booking, detect_patterns, lookback_start
from app.recurring.models import RecurringPayment
from app.recurring.schedule import (
    amounts_close, close_amount_bounds, match_window_days, normalized_name, occurrence, occurrences_between,
)
from app.recurring.schemas import Candidate, DueDate, RecurringIn, RecurringOut
from app.transactions.internal import not_internal_transfer
from app.transactions.models import Transaction

log = logging.getLogger("zentavo.recurring")

# A due date is moved on at most this often in one pass (a weekly item unpaid for years).
_MAX_STEPS = 520


def list_items(db: Session) -> list[RecurringPayment]:
    return list(db.scalars(select(RecurringPayment).order_by(RecurringPayment.next_due, RecurringPayment.id)))


def get_item(db: Session, item_id: int) -> RecurringPayment:
    item = db.get(RecurringPayment, item_id)
    if item is None:
        raise ApiError(404, "Wiederkehrende Zahlung nicht gefunden")
    return item


def _fill(db: Session, item: RecurringPayment, data: RecurringIn) -> None:
    if data.category_id is not None and db.get(Category, data.category_id) is None:
        raise ApiError(422, "Kategorie nicht gefunden")
    if data.amount == 0:
        raise ApiError(422, "Der Betrag darf nicht 0 sein")
    if normalized_name(item.label) != normalized_name(data.label):
        item.counterparty_iban = None  # another payee: the IBAN is looked up anew
    item.label, item.amount, item.next_due = data.label, data.amount, data.next_due
    item.interval_days, item.category_id = data.interval_days, data.category_id
    if item.counterparty_iban is None:
        item.counterparty_iban = _iban_of_payee(db, data.label)


def _iban_of_payee(db: Session, label: str) -> str | None:
    """The IBAN the latest booking of a payee with this name came from, so the item
    also recognises bookings whose name the bank spells differently."""
    key = normalized_name(label)
    if not key:
        return None
    rows = db.execute(
        select(Transaction.counterparty, Transaction.counterparty_iban, func.max(Transaction.booking_date))
        .where(Transaction.counterparty_iban.is_not(None), Transaction.counterparty.is_not(None))
        .group_by(Transaction.counterparty, Transaction.counterparty_iban)
        .order_by(func.max(Transaction.booking_date).desc())
    ).all()
    for counterparty, iban, _latest in rows:
        if normalized_name(counterparty) == key and compact_iban(iban):
            return compact_iban(iban)
    return None


def create_item(db: Session, data: RecurringIn, now: datetime) -> RecurringPayment:
    item = RecurringPayment(created_at=now)
    _fill(db, item, data)
    db.add(item)
    db.flush()
    return item


def update_item(db: Session, item_id: int, data: RecurringIn) -> RecurringPayment:
    item = get_item(db, item_id)
    _fill(db, item, data)
    db.flush()
    return item


def delete_item(db: Session, item_id: int) -> None:
    db.delete(get_item(db, item_id))
    db.flush()


def create_many(db: Session, items: list[RecurringIn], now: datetime) -> int:
    for data in items:
        create_item(db, data, now)
    return len(items)


def listed(db: Session, today: date) -> list[RecurringOut]:
    """The user's list with each item's current due date, earliest first."""
    items = list_items(db)
    dues = current_dues(db, items, today)
    listed_items = [RecurringOut.model_validate(item).model_copy(update={"next_due": dues[item.id]})
                    for item in items]
    listed_items.sort(key=lambda item: (item.next_due, item.id))
    return listed_items


def upcoming(db: Session, today: date, days: int) -> list[DueDate]:
    """Every due date of every item from today to `days` days ahead, earliest first."""
    last = today + timedelta(days=days)
    items = list_items(db)
    dues = current_dues(db, items, today)
    due_dates = [
        DueDate(id=item.id, label=item.label, amount=item.amount, next_due=due, days_until=(due - today).days,
                interval_days=item.interval_days)
        for item in items
        for due in occurrences_between(dues[item.id], item.interval_days, today, last)
    ]
    due_dates.sort(key=lambda d: (d.next_due, d.label.casefold(), d.id))
    return due_dates


def _matches(item: RecurringPayment, counterparty: str | None, iban: str | None) -> bool:
    own_iban = compact_iban(item.counterparty_iban)
    if own_iban and compact_iban(iban) == own_iban:
        return True
    key = normalized_name(item.label)
    return bool(key) and normalized_name(counterparty) == key


# Items whose bookings one query reads: each adds a branch to the query's OR,
# and SQLite limits how deeply an expression nests.
_ITEMS_PER_QUERY = 100


def current_dues(db: Session, items: list[RecurringPayment], today: date) -> dict[int, date]:
    """Each item's due date past the payments already booked for it, by item id: a
    booking from the same payee with a close amount within a few days of the due
    date counts as that payment. One query reads the bookings of up to a hundred
    items. Reads only."""
    dues = {item.id: item.next_due for item in items}
    # An item whose due date lies further ahead than its window cannot be paid yet.
    waiting = [item for item in items if item.next_due - _window(item) <= today]
    for start in range(0, len(waiting), _ITEMS_PER_QUERY):
        chunk = waiting[start:start + _ITEMS_PER_QUERY]
        # Only bookings of a close amount within an item's days come back: a few
        # instead of every booking of the days. The report index holds every column
        # read, so the query reads no booking's row.
        rows = db.execute(
            select(Transaction.id, Transaction.booking_date, Transaction.amount, Transaction.counterparty,
                   Transaction.counterparty_iban)
            .where(or_(*(_booking_condition(item, today) for item in chunk)), not_internal_transfer())
        ).all()
        rows.sort(key=lambda row: (row.booking_date, row.id))
        for item in chunk:
            dues[item.id] = _due_after_payments(item, _payments_of(item, rows, today))
    return dues


def _window(item: RecurringPayment) -> timedelta:
    return timedelta(days=match_window_days(item.interval_days))


def _booking_condition(item: RecurringPayment, today: date) -> ColumnElement[bool]:
    """The bookings that may pay the item; `_payments_of` picks the same in Python."""
    window = _window(item)
    return and_(Transaction.booking_date.between(item.next_due - window, today + window),
                (Transaction.amount > 0) if item.amount > 0 else (Transaction.amount < 0),
                Transaction.amount.between(*close_amount_bounds(item.amount)))


def _payments_of(item: RecurringPayment, rows: list, today: date) -> list:
    """Of the bookings read for all items of a query, those that may pay this item.
    A close amount has the item's sign (no branch of the query lets 0.00 through)."""
    window = _window(item)
    first, last = item.next_due - window, today + window
    lowest, highest = close_amount_bounds(item.amount)
    return [row for row in rows if first <= row.booking_date <= last and lowest <= row.amount <= highest
            and amounts_close(row.amount, item.amount) and _matches(item, row.counterparty, row.counterparty_iban)]


def _due_after_payments(item: RecurringPayment, candidates: list) -> date:
    """Moves the due date on by one interval per booking that pays it, in booking order."""
    window_days = _window(item).days
    used: set[int] = set()
    due, steps = item.next_due, 0
    while steps < _MAX_STEPS:
        paid = next((row for row in candidates if row.id not in used
                     and abs((row.booking_date - due).days) <= window_days), None)
        if paid is None:
            break
        used.add(paid.id)
        steps += 1
        due = occurrence(item.next_due, item.interval_days, steps)
    return due


def catch_up(db: Session, today: date) -> int:
    """Stores each item's current due date; answers how many items moved."""
    moved = 0
    items = list_items(db)
    dues = current_dues(db, items, today)
    for item in items:
        due = dues[item.id]
        if due != item.next_due:
            log.info("recurring item %s paid since %s; next due %s", item.id, item.next_due, due)
            item.next_due = due
            moved += 1
    if moved:
        db.flush()
    return moved


def detect(db: Session, today: date, min_occurrences: int) -> list[Candidate]:
    """Recurring payments found in the bookings of the last two years that are not
    yet in the list; transfers between own accounts are left out."""
    rows = db.execute(
        select(Transaction.id, Transaction.booking_date, type_coerce(Transaction.amount, BigInteger),
               Transaction.counterparty, Transaction.counterparty_iban, Transaction.category_id)
        .where(Transaction.booking_date.between(lookback_start(today), today), not_internal_transfer())
    ).all()
    patterns = detect_patterns(map(Booking._make, rows), today, min_occurrences)
    items = list_items(db)
    candidates = []
    for pattern in patterns:
        amount = from_cents(pattern.amount_cents)
        if any(amounts_close(item.amount, amount) and (
                _matches(item, pattern.label, pattern.counterparty_iban)
                or normalized_name(item.label) == pattern.key) for item in items):
            continue
        candidates.append(Candidate(label=pattern.label, amount=amount, next_due=pattern.next_due,
                                    interval_days=pattern.interval_days, category_id=pattern.category_id,
                                    occurrences=pattern.occurrences))
    return candidates
