"""Bookings that move money between the user's own accounts: neither income nor
spending in a report, never the payment of a recurring item."""

from __future__ import annotations

from sqlalchemy import ColumnElement, and_, select
from sqlalchemy.orm import Session

from app.categories.models import Category
from app.transactions.models import Transaction


def transfer_category_ids(db: Session) -> list[int]:
    """The categories (direction `both`) the user puts transfers between own accounts into."""
    return list(db.scalars(select(Category.id).where(Category.direction == "both")))


def not_internal_transfer(transfer_categories: list[int] | None = None) -> ColumnElement[bool]:
    """Neither paired with its counter-booking on another own account nor put
    into a transfer category (direction `both`) by the user. A caller summing
    many bookings passes the `transfer_category_ids` it read: the database then
    compares each booking's category with those few values instead of looking
    it up in a list built from a subquery (plain comparisons, which also spare
    the query the rewriting an IN list of values needs before each run)."""
    if transfer_categories is None:
        not_transfer = Transaction.category_id.not_in(select(Category.id).where(Category.direction == "both"))
    elif not transfer_categories:
        return Transaction.related_tx_id.is_(None)
    else:
        not_transfer = and_(*(Transaction.category_id != category for category in transfer_categories))
    return and_(Transaction.related_tx_id.is_(None), Transaction.category_id.is_(None) | not_transfer)
