"""Finds recurring payments among bookings, over plain values (no database).

Bookings are grouped by counterparty IBAN (or, without one, by the normalised
counterparty name), split by direction and then into runs of similar amounts.
A run is a recurring payment when most gaps between its bookings fit one of the
intervals below within its tolerance (weekends and month lengths move a payment
by a few days), when it makes up most of its payee's bookings over its span
(so the odd equal purchase at a supermarket does not count), and when it has not
ended (its next due date is less than one interval overdue). Two bookings alone
count only with the same amount.
"""

from __future__ import annotations

from collections import Counter, defaultdict
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from datetime import date, timedelta
from decimal import Decimal
from typing import NamedTuple

from app.core.iban import compact_iban
from app.recurring.schedule import normalized_name, occurrence

# interval in days -> (its mean length in days, allowed deviation of one gap)
INTERVALS: dict[int, tuple[float, float]] = {
    7: (7.0, 1.5),
    14: (14.0, 2.5),
    30: (30.44, 5.5),
    60: (60.88, 7.0),
    90: (91.31, 8.0),
    180: (182.62, 10.0),
    365: (365.25, 12.0),
}
MIN_FITTING_SHARE = 0.75
MIN_SHARE_OF_PAYEE = 0.5
AMOUNT_SPREAD = Decimal("0.15")  # a run's amounts differ from its smallest by at most 15 % ...
AMOUNT_SLACK_CENTS = 200  # ... or 2 euros


class Booking(NamedTuple):  # a plain tuple: a hundred thousand of them are made per detection
    id: int
    booking_date: date
    amount_cents: int
    counterparty: str | None
    counterparty_iban: str | None
    category_id: int | None


@dataclass(frozen=True)
class Pattern:
    label: str
    amount_cents: int
    next_due: date
    interval_days: int
    category_id: int | None
    occurrences: int
    counterparty_iban: str | None
    key: str  # normalised name of the payee


def _payee_key(booking: Booking) -> str:
    iban = compact_iban(booking.counterparty_iban)
    if iban:
        return "iban:" + iban
    name = normalized_name(booking.counterparty)
    return "name:" + name if name else ""


def _amount_runs(bookings: list[Booking]) -> list[list[Booking]]:
    """Splits one payee's bookings of one direction into runs of similar size."""
    runs: list[list[Booking]] = []
    smallest = 0
    for booking in sorted(bookings, key=lambda b: abs(b.amount_cents)):
        size = abs(booking.amount_cents)
        if runs and size <= smallest + max(AMOUNT_SLACK_CENTS, int(smallest * AMOUNT_SPREAD)):
            runs[-1].append(booking)
        else:
            runs.append([booking])
            smallest = size
    return runs


def _interval_of(dates: list[date]) -> int | None:
    gaps = [(later - earlier).days for earlier, later in zip(dates, dates[1:])]
    if not gaps:
        return None
    best, best_fits = None, 0
    for interval, (mean, tolerance) in INTERVALS.items():
        fits = sum(1 for gap in gaps if abs(gap - mean) <= tolerance)
        if fits > best_fits:
            best, best_fits = interval, fits
    if best is None or best_fits < MIN_FITTING_SHARE * len(gaps):
        return None
    return best


def _same_amount(run: list[Booking]) -> bool:
    sizes = [abs(b.amount_cents) for b in run]
    return max(sizes) - min(sizes) <= max(100, min(sizes) // 50)  # 1 euro or 2 %


def _next_due(last: date, interval: int, today: date) -> date | None:
    """The first due date after the last booking that is not yet past; None when
    more than one due date has passed without a booking (the payment ended)."""
    due = occurrence(last, interval, 1)
    if occurrence(last, interval, 2) < today:
        return None
    while due < today:
        due = occurrence(due, interval, 1)
    return due


def _most_common_category(run: list[Booking]) -> int | None:
    counts = Counter(b.category_id for b in run if b.category_id is not None)
    if not counts:
        return None
    latest_first = sorted(run, key=lambda b: b.booking_date, reverse=True)
    top = max(counts.values())
    return next(b.category_id for b in latest_first if b.category_id is not None and counts[b.category_id] == top)


def detect_patterns(bookings: Iterable[Booking], today: date, min_occurrences: int = 3) -> list[Pattern]:
    """Recurring payments among the bookings, ordered by next due date and label."""
    by_payee: dict[tuple[str, bool], list[Booking]] = defaultdict(list)
    for booking in bookings:
        if booking.amount_cents == 0:
            continue
        key = _payee_key(booking)
        if key:
            by_payee[(key, booking.amount_cents > 0)].append(booking)

    found: list[Pattern] = []
    for payee_bookings in by_payee.values():
        if len(payee_bookings) < min_occurrences:
            continue
        for run in _amount_runs(payee_bookings):
            if len(run) < min_occurrences:
                continue
            pattern = _pattern_of(run, payee_bookings, today, min_occurrences)
            if pattern is not None:
                found.append(pattern)
    found.sort(key=lambda p: (p.next_due, p.label.casefold()))
    return found


def _pattern_of(run: list[Booking], payee_bookings: Sequence[Booking], today: date,
                min_occurrences: int) -> Pattern | None:
    by_day: dict[date, Booking] = {}
    for booking in sorted(run, key=lambda b: (b.booking_date, b.id)):
        by_day.setdefault(booking.booking_date, booking)  # two on one day are one due date
    if len(by_day) < min_occurrences:
        return None
    dates = sorted(by_day)
    if len(dates) < 3 and not _same_amount(run):
        return None  # one gap proves little: only an unchanged amount makes two bookings a pattern
    interval = _interval_of(dates)
    if interval is None:
        return None
    first, last = dates[0], dates[-1]
    in_span = sum(1 for b in payee_bookings if first <= b.booking_date <= last)
    if len(run) < MIN_SHARE_OF_PAYEE * in_span:
        return None
    next_due = _next_due(last, interval, today)
    if next_due is None:
        return None
    latest = max(run, key=lambda b: (b.booking_date, b.id))
    label = (latest.counterparty or "").strip() or compact_iban(latest.counterparty_iban)
    return Pattern(
        label=label[:200], amount_cents=latest.amount_cents, next_due=next_due, interval_days=interval,
        category_id=_most_common_category(run), occurrences=len(run),
        counterparty_iban=compact_iban(latest.counterparty_iban) or None,
        key=normalized_name(latest.counterparty),
    )


def lookback_start(today: date) -> date:
    """Bookings older than this are not needed: two yearly payments and a margin."""
    return today - timedelta(days=2 * 366 + 31)
