"""Which categorisation rule fits a booking, over plain values (no database).

A rule searches its pattern as a case-insensitive substring in one field of the
booking: the counterparty, the purpose or the counterparty IBAN (compared without
blanks). A rule limited to accounts only fits bookings of those accounts, and the
direction of its category must fit the amount's sign. Among fitting rules the
smallest priority number wins; equal priorities go to the older rule (lower id).
"""

from __future__ import annotations

from bisect import bisect_right
from collections.abc import Sequence
from dataclasses import dataclass
from decimal import Decimal

FIELDS = ("counterparty", "purpose", "iban")


@dataclass(frozen=True)
class RuleSpec:
    id: int
    pattern: str
    field: str  # counterparty | purpose | iban
    category_id: int
    priority: int
    direction: str  # of the rule's category: in | out | both
    account_ids: frozenset[int] | None = None  # None or empty: every account


@dataclass(frozen=True)
class BookingFacts:
    account_id: int
    amount: Decimal
    counterparty: str | None
    purpose: str | None
    counterparty_iban: str | None


def normalized_text(field: str, text: str | None) -> str:
    """The form in which patterns and booking fields are compared."""
    folded = (text or "").casefold().replace("\x00", "")
    return "".join(folded.split()) if field == "iban" else folded


def direction_fits(direction: str, amount: Decimal) -> bool:
    if direction == "both":
        return True
    return direction == ("in" if amount > 0 else "out")


def account_fits(rule: RuleSpec, account_id: int) -> bool:
    return not rule.account_ids or account_id in rule.account_ids


def field_value(booking: BookingFacts, field: str) -> str | None:
    if field == "counterparty":
        return booking.counterparty
    if field == "purpose":
        return booking.purpose
    return booking.counterparty_iban


def in_precedence_order(rules: Sequence[RuleSpec]) -> list[RuleSpec]:
    return sorted(rules, key=lambda rule: (rule.priority, rule.id))


class _FieldIndex:
    """All bookings' values of one field joined into one text, so that finding a
    pattern in every booking is one fast `str.find` scan instead of a Python loop
    over bookings times rules."""

    def __init__(self, field: str, bookings: Sequence[BookingFacts]):
        parts = [normalized_text(field, field_value(b, field)) for b in bookings]
        self.starts: list[int] = []
        offset = 0
        for part in parts:
            self.starts.append(offset)
            offset += len(part) + 1
        self.text = "\x00".join(parts)

    def hits(self, needle: str):
        """Indexes of the bookings whose value contains needle, each once, ascending."""
        position = self.text.find(needle)
        while position != -1:
            index = bisect_right(self.starts, position) - 1
            yield index
            if index + 1 >= len(self.starts):
                return
            position = self.text.find(needle, self.starts[index + 1])


def winning_rules(rules: Sequence[RuleSpec], bookings: Sequence[BookingFacts]) -> list[RuleSpec | None]:
    """For each booking the rule that categorises it, or None."""
    winners: list[RuleSpec | None] = [None] * len(bookings)
    if not bookings:
        return winners
    indexes: dict[str, _FieldIndex] = {}
    for rule in in_precedence_order(rules):
        needle = normalized_text(rule.field, rule.pattern)
        if not needle:
            continue  # an empty pattern would match everything
        if rule.field not in indexes:
            indexes[rule.field] = _FieldIndex(rule.field, bookings)
        for index in indexes[rule.field].hits(needle):
            booking = bookings[index]
            if (winners[index] is None and account_fits(rule, booking.account_id)
                    and direction_fits(rule.direction, booking.amount)):
                winners[index] = rule
    return winners


def pattern_hits(pattern: str, field: str, account_ids: frozenset[int] | None,
                 bookings: Sequence[BookingFacts]) -> list[int]:
    """Indexes of the bookings a pattern would match (no category, so no direction check)."""
    needle = normalized_text(field, pattern)
    if not needle or not bookings:
        return []
    probe = RuleSpec(id=0, pattern=pattern, field=field, category_id=0, priority=0,
                     direction="both", account_ids=account_ids)
    return [i for i in _FieldIndex(field, bookings).hits(needle)
            if account_fits(probe, bookings[i].account_id)]
