"""Rows of packages above this one that belong to a connection (its accounts and
their bookings) go with it. Those packages may not be imported from here, so
main.py registers a remover for each; they run in order, in the caller's
transaction, before the connection itself is deleted."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Callable

from sqlalchemy.orm import Session


@dataclass(frozen=True)
class Removed:
    """How many rows of each kind a remover deleted."""
    accounts: int = 0
    transactions: int = 0


Remover = Callable[[Session, int], Removed]

_removers: list[Remover] = []


def on_connection_delete(remover: Remover) -> None:
    """Registers a remover once; the order of registration is the order of removal."""
    if remover not in _removers:
        _removers.append(remover)


def remove_dependents(db: Session, bank_id: int) -> Removed:
    accounts = transactions = 0
    for remover in _removers:
        removed = remover(db, bank_id)
        accounts += removed.accounts
        transactions += removed.transactions
    return Removed(accounts=accounts, transactions=transactions)
