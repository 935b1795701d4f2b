"""Bookings that move money between the user's own accounts: neither income nor
spending in a report, never the payment of a recurring item."""

from __future__ import annotations

from sqlalchemy import ColumnElement, and_, select

from app.categories.models import Category
from app.transactions.models import Transaction


def not_internal_transfer() -> ColumnElement[bool]:
    """Neither paired with its counter-booking on another own account nor put
    into a transfer category (direction `both`) by the user."""
    transfer_categories = select(Category.id).where(Category.direction == "both")
    return and_(Transaction.related_tx_id.is_(None),
                Transaction.category_id.is_(None) | Transaction.category_id.not_in(transfer_categories))
