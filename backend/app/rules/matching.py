"""Which categorisation rule fits a booking, over plain values (no database).

A rule searches its pattern as a case-insensitive substring in one field of the
booking: the counterparty, the purpose or the counterparty IBAN (compared without
blanks). A rule limited to accounts only fits bookings of those accounts, and the
direction of its category must fit the amount's sign. Among fitting rules the
smallest priority number wins; equal priorities go to the older rule (lower id).
"""

from __future__ import annotations

import re
from bisect import bisect_right
from collections.abc import Sequence
from dataclasses import dataclass
from decimal import Decimal
from itertools import accumulate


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
class BookingColumns:
    """Many bookings column by column, as they come from one query."""

    account_ids: Sequence[int]
    amounts: Sequence[Decimal | int]
    counterparties: Sequence[str | None]
    purposes: Sequence[str | None]
    ibans: Sequence[str | None]

    def __len__(self) -> int:
        return len(self.account_ids)

    def values(self, field: str) -> Sequence[str | None]:
        return {"counterparty": self.counterparties, "purpose": self.purposes, "iban": self.ibans}[field]


_BLANKS = re.compile(r"\s+")


def normalized_text(field: str, text: str | None) -> str:
    """The form in which patterns and booking fields are compared."""
    folded = (text or "").replace("\x00", "").casefold()
    return _BLANKS.sub("", folded) if field == "iban" else folded


def direction_fits(direction: str, amount: Decimal | int) -> bool:
    if direction == "both":
        return True
    return direction == ("in" if amount > 0 else "out")


def account_fits(rule: RuleSpec, account_id: int) -> bool:
    return not rule.account_ids or account_id in rule.account_ids


def in_precedence_order(rules: Sequence[RuleSpec]) -> list[RuleSpec]:
    return sorted(rules, key=lambda rule: (rule.priority, rule.id))


class _FieldIndex:
    """The distinct values of one field joined into one text, so that finding a
    pattern in every booking is one fast `str.find` scan instead of a Python loop
    over bookings times rules. Bookings share values (the same counterparty month
    after month), so each distinct value is searched once. Folding and blank
    removal also run over the whole text."""

    def __init__(self, field: str, values: Sequence[str | None]):
        groups: dict[str, list[int]] = {}
        for index, value in enumerate(values):
            groups.setdefault(value or "", []).append(index)
        distinct = list(groups)
        self.members = list(groups.values())
        joined = "\x00".join(distinct)
        if joined.count("\x00") != len(distinct) - 1:  # a value holds the separator itself
            joined = "\x00".join(value.replace("\x00", "") for value in distinct)
        self.text = joined.casefold()
        if field == "iban":
            self.text = _BLANKS.sub("", self.text)
        self.starts = [0, *accumulate(len(part) + 1 for part in self.text.split("\x00"))][:-1]

    def hits(self, needle: str):
        """Indexes of the bookings whose value contains needle, each once."""
        position = self.text.find(needle)
        while position != -1:
            value = bisect_right(self.starts, position) - 1
            yield from self.members[value]
            if value + 1 >= len(self.starts):
                return
            position = self.text.find(needle, self.starts[value + 1])


def winning_rules(rules: Sequence[RuleSpec], bookings: BookingColumns) -> list[RuleSpec | None]:
    """For each booking the rule that categorises it, or None."""
    winners: list[RuleSpec | None] = [None] * len(bookings)
    if not len(bookings):
        return winners
    indexes: dict[str, _FieldIndex] = {}
    for rule in in_precedence_order(rules):
        needle = normalized_text(rule.field, rule.pattern)
        if not needle:
            continue  # an empty pattern would match everything
        if rule.field not in indexes:
            indexes[rule.field] = _FieldIndex(rule.field, bookings.values(rule.field))
        for index in indexes[rule.field].hits(needle):
            if (winners[index] is None and account_fits(rule, bookings.account_ids[index])
                    and direction_fits(rule.direction, bookings.amounts[index])):
                winners[index] = rule
    return winners


def pattern_hits(pattern: str, field: str, account_ids: frozenset[int] | None,
                 bookings: BookingColumns) -> list[int]:
    """Indexes of the bookings a pattern would match (no category, so no direction
    check), ascending."""
    needle = normalized_text(field, pattern)
    if not needle or not len(bookings):
        return []
    return sorted(i for i in _FieldIndex(field, bookings.values(field)).hits(needle)
                  if not account_ids or bookings.account_ids[i] in account_ids)
