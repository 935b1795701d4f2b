"""Which bookings a report looks at: the accounts of a scope or selection, and
a period of days. Transfers between the user's own accounts are left out with
`app.transactions.internal.not_internal_transfer`."""

from __future__ import annotations

from datetime import date, timedelta
from typing import Literal

from sqlalchemy import ColumnElement, select, true

from app.accounts.models import Account
from app.transactions.models import Transaction

Scope = Literal["business", "private", "both"]
Direction = Literal["in", "out"]


def account_condition(scope: Scope | None, account_ids: list[int] | None,
                      only_in_total: bool = False, *, summing: bool = False) -> ColumnElement[bool]:
    """Bookings of the selected accounts (all when none are selected) within the scope.
    `only_in_total` leaves out accounts the user keeps out of the total, unless chosen.
    `summing` is for sums over a date range: the account test then cannot use the
    account index, so the database walks the date-led report index, which holds every
    column a sum reads, instead of reading each booking's row (without statistics
    SQLite prefers the account index)."""
    conditions = []
    if scope in ("business", "private"):
        conditions.append(Account.scope == scope)
    if account_ids:
        conditions.append(Account.id.in_(account_ids))
    elif only_in_total:
        conditions.append(Account.include_in_total.is_(True))
    if not conditions:
        return true()
    account = Transaction.account_id + 0 if summing else Transaction.account_id
    return account.in_(select(Account.id).where(*conditions))


def accounts_of(scope: Scope | None, account_ids: list[int] | None, only_in_total: bool = False):
    """The Account rows the same selection names."""
    query = select(Account).order_by(Account.bank_id, Account.sort_order, Account.id)
    if scope in ("business", "private"):
        query = query.where(Account.scope == scope)
    if account_ids:
        query = query.where(Account.id.in_(account_ids))
    elif only_in_total:
        query = query.where(Account.include_in_total.is_(True))
    return query


def last_days(today: date, days: int) -> tuple[date, date]:
    """The period of `days` days ending today (today included)."""
    return today - timedelta(days=days - 1), today
