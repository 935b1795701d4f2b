"""Pairs the stored bookings of transfers between own accounts. The caller commits."""

from __future__ import annotations

from datetime import date, timedelta

from sqlalchemy import select
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.categories.models import Category
from app.rules.engine import MANUAL, TRANSFER
from app.transactions.models import Transaction
from app.transfer_pairing.pairing import MAX_DAYS_APART, PairingCandidate, find_transfer_pairs


def _transfer_category(categories: list[Category], account_scope: str | None) -> int | None:
    """The first transfer category (direction `both`) that serves the account's scope."""
    scope = account_scope or "business"
    for category in categories:
        if category.scope in ("both", scope):
            return category.id
    return None


def detect_transfers(db: Session, booked_between: tuple[date, date] | None = None) -> int:
    """Links both bookings of every newly found transfer; answers the number of pairs.
    booked_between limits the search to new bookings of that period (after an
    import). Bookings categorised by hand keep their category."""
    accounts = {account.id: account for account in db.scalars(select(Account))}
    query = select(Transaction.id, Transaction.account_id, Transaction.amount, Transaction.booking_date,
                   Transaction.counterparty_iban).where(Transaction.related_tx_id.is_(None))
    if booked_between is not None:
        margin = timedelta(days=MAX_DAYS_APART)
        first, last = booked_between
        # widened by the margin, but not past the calendar's ends
        first = first - margin if first - date.min > margin else date.min
        last = last + margin if date.max - last > margin else date.max
        query = query.where(Transaction.booking_date.between(first, last))
    rows = db.execute(query).all()
    candidates = [PairingCandidate(row.id, row.account_id, row.amount, row.booking_date, row.counterparty_iban)
                  for row in rows]
    pairs = find_transfer_pairs(candidates, {account_id: a.iban for account_id, a in accounts.items()})
    if not pairs:
        return 0
    transfer_categories = list(db.scalars(select(Category).where(Category.direction == "both")
                                          .order_by(Category.sort_order, Category.id)))
    for first_id, second_id in pairs:
        first, second = db.get(Transaction, first_id), db.get(Transaction, second_id)
        first.related_tx_id, second.related_tx_id = second.id, first.id
        for tx in (first, second):
            category_id = _transfer_category(transfer_categories, accounts[tx.account_id].scope)
            if category_id is not None and tx.category_source != MANUAL:
                tx.category_id, tx.category_source, tx.rule_id, tx.reviewed = category_id, TRANSFER, None, True
    db.flush()
    return len(pairs)
