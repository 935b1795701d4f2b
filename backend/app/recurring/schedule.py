"""Due dates of recurring payments and how a booking is recognised as one of them,
over plain values (no database).

Intervals of whole months (30, 60, 90, 180 and 365 days stand for 1, 2, 3, 6 and
12 months) move along the calendar, so rent due on the 1st stays on the 1st;
every other interval counts days.
"""

from __future__ import annotations

import calendar
import functools
import re
import unicodedata
from datetime import date, timedelta
from decimal import ROUND_CEILING, ROUND_FLOOR, Decimal

MONTHS_OF_INTERVAL = {30: 1, 60: 2, 90: 3, 180: 6, 365: 12}

# Legal forms and filler words that differ between two bookings of one payee.
_NOISE_WORDS = frozenset({"gmbh", "mbh", "ag", "kg", "ohg", "gbr", "ug", "ev", "se", "co", "kgaa", "eg",
                          "ltd", "inc", "llc", "sa", "sarl", "bv", "nv", "und", "the"})
_UMLAUTS = str.maketrans({"ä": "ae", "ö": "oe", "ü": "ue", "ß": "ss"})


def add_months(day: date, months: int) -> date:
    """The same day of the month `months` later; the month's last day where it is shorter."""
    index = day.year * 12 + day.month - 1 + months
    year, month = divmod(index, 12)
    return date(year, month + 1, min(day.day, calendar.monthrange(year, month + 1)[1]))


def occurrence(start: date, interval_days: int, steps: int) -> date:
    """The due date `steps` intervals after `start`."""
    months = MONTHS_OF_INTERVAL.get(interval_days)
    if months is not None:
        return add_months(start, months * steps)
    return start + timedelta(days=interval_days * steps)


def occurrences_between(start: date, interval_days: int, first: date, last: date) -> list[date]:
    """Every due date from `start` on that lies within [first, last]."""
    found: list[date] = []
    steps = 0
    if MONTHS_OF_INTERVAL.get(interval_days) is None and start < first:
        steps = (first - start).days // interval_days  # skip ahead instead of walking day by day
    while True:
        try:
            due = occurrence(start, interval_days, steps)
        except (ValueError, OverflowError):  # past the end of the calendar
            break
        if due > last:
            break
        if due >= first:
            found.append(due)
        steps += 1
    return found


def match_window_days(interval_days: int) -> int:
    """How far a booking may lie from its due date: weekends and bank holidays
    move a payment by a few days, but never by a third of its interval."""
    return max(1, min(5, interval_days // 3))


@functools.lru_cache(maxsize=32768)  # payees repeat: detection meets each name many times
def normalized_name(name: str | None) -> str:
    """"Stadtwerke München GmbH" and "STADTWERKE MUENCHEN" give the same text."""
    if not name:
        return ""
    text = unicodedata.normalize("NFKD", name.casefold().translate(_UMLAUTS))
    text = "".join(ch for ch in text if not unicodedata.combining(ch))
    words = re.findall(r"[a-z0-9]+", text)
    return " ".join(word for word in words if word not in _NOISE_WORDS)


def amounts_close(a: Decimal | int, b: Decimal | int, relative: Decimal = Decimal("0.2"),
                  absolute: Decimal = Decimal("2")) -> bool:
    """Same sign, and apart by at most `relative` of the larger amount or `absolute`."""
    a, b = Decimal(a), Decimal(b)
    if (a < 0) != (b < 0):
        return False
    return abs(a - b) <= max(absolute, relative * max(abs(a), abs(b)))


def close_amount_bounds(b: Decimal, relative: Decimal = Decimal("0.2"),
                        absolute: Decimal = Decimal("2")) -> tuple[Decimal, Decimal]:
    """Lowest and highest amount that can be close to `b` (`amounts_close` with the
    same limits), so a query can leave out every other booking; the bounds may let
    through an amount of the other sign, which `amounts_close` then refuses."""
    size = abs(Decimal(b))
    cent = Decimal("0.01")  # whole cents, widened outwards: the column holds cents
    smallest = max(Decimal(0), min(size - absolute, size * (1 - relative))).quantize(cent, ROUND_FLOOR)
    largest = max(size + absolute, size / (1 - relative)).quantize(cent, ROUND_CEILING)
    return (smallest, largest) if b >= 0 else (-largest, -smallest)
