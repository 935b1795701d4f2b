"""The accounts of a deleted bank connection go with it (registered in main.py);
their bookings are removed before, by the bookings' own remover."""

from __future__ import annotations

from sqlalchemy import delete
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.banks.dependents import Removed


def delete_accounts_of_connection(db: Session, bank_id: int) -> Removed:
    count = db.execute(delete(Account).where(Account.bank_id == bank_id)).rowcount
    return Removed(accounts=count)
