"""Finds the two bookings of each transfer between the user's own accounts,
over plain values (no database).

Two bookings form a pair when they lie on different own accounts, their amounts
are opposite and equal in size, their booking dates are at most MAX_DAYS_APART
apart, and the counterparty IBAN of one of them is the IBAN of the other's
account. Each booking joins at most one pair; among several candidates the one
with the closest date, then the lowest id, is taken.
"""

from __future__ import annotations

from collections import defaultdict
from collections.abc import Sequence
from dataclasses import dataclass
from datetime import date
from decimal import Decimal

from app.core.iban import compact_iban

MAX_DAYS_APART = 4


@dataclass(frozen=True)
class PairingCandidate:
    id: int
    account_id: int
    amount: Decimal
    booking_date: date
    counterparty_iban: str | None


def find_transfer_pairs(bookings: Sequence[PairingCandidate], account_ibans: dict[int, str],
                        max_days_apart: int = MAX_DAYS_APART) -> list[tuple[int, int]]:
    """Pairs of booking ids (the outgoing booking first)."""
    own_ibans = {account_id: compact_iban(iban) for account_id, iban in account_ibans.items()}

    def points_at(booking: PairingCandidate, account_id: int) -> bool:
        iban = compact_iban(booking.counterparty_iban)
        return bool(iban) and iban == own_ibans.get(account_id)

    by_amount: dict[Decimal, list[PairingCandidate]] = defaultdict(list)
    for booking in bookings:
        if booking.amount != 0:
            by_amount[booking.amount].append(booking)

    paired: set[int] = set()
    pairs: list[tuple[int, int]] = []
    for outgoing in sorted((b for b in bookings if b.amount < 0), key=lambda b: (b.booking_date, b.id)):
        if outgoing.id in paired:
            continue
        candidates = [
            incoming for incoming in by_amount.get(-outgoing.amount, [])
            if incoming.id not in paired and incoming.account_id != outgoing.account_id
            and abs((incoming.booking_date - outgoing.booking_date).days) <= max_days_apart
            and (points_at(outgoing, incoming.account_id) or points_at(incoming, outgoing.account_id))
        ]
        if not candidates:
            continue
        best = min(candidates, key=lambda b: (abs((b.booking_date - outgoing.booking_date).days), b.id))
        paired.update((outgoing.id, best.id))
        pairs.append((outgoing.id, best.id))
    return pairs
