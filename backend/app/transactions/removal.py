"""What happens to bookings when what they point at is deleted (registered in
main.py, run in the deleting transaction)."""

from __future__ import annotations

from sqlalchemy import delete, select, update
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.banks.dependents import Removed
from app.transactions.models import Transaction


def delete_bookings_of_connection(db: Session, bank_id: int) -> Removed:
    """The bookings of every account of the connection."""
    account_ids = list(db.scalars(select(Account.id).where(Account.bank_id == bank_id)))
    if not account_ids:
        return Removed()
    count = db.execute(delete(Transaction).where(Transaction.account_id.in_(account_ids))).rowcount
    return Removed(transactions=count)


def open_bookings_of_category(db: Session, category_id: int) -> int:
    """Bookings of a deleted category lose it and become open again, so the user
    reviews them anew; answers how many."""
    return db.execute(
        update(Transaction).where(Transaction.category_id == category_id).values(
            category_id=None, category_source=None, rule_id=None, reviewed=False)
    ).rowcount
