"""The one reader of amounts a user types, with the same rules as the page's
web/lib/amount-input.ts (both are tested against web/lib/amount-cases.json):
a comma is the decimal sign; a point followed by exactly three digits groups
thousands ("1.250" is one thousand two hundred fifty); a point followed by one or
two digits is a decimal point ("12.50"); blanks are ignored."""

from __future__ import annotations

import re
from decimal import Decimal, InvalidOperation

GROUP_REASON = "Betrag ist keine gültige Zahl: nach einem Tausenderpunkt stehen drei Ziffern (z. B. 1.250,00)"
_GROUPED = re.compile(r"[1-9][0-9]{0,2}(?:\.[0-9]{3})+")
_DIGITS = re.compile(r"[0-9]*")  # [0-9], not \d: other scripts' digits are no amount
_ALLOWED = re.compile(r"[0-9.,]+")
_SIGNS = re.compile("[+\\-\u2212]")
_BLANKS = re.compile(r"\s+")
CENT = Decimal("0.01")


def _finish(whole: str, fraction: str) -> Decimal:
    if not whole and not fraction:
        raise ValueError("Betrag ist keine gültige Zahl")
    if len(fraction) > 2:
        raise ValueError("Betrag darf höchstens zwei Nachkommastellen haben")
    return Decimal(f"{whole or '0'}.{fraction.ljust(2, '0')}")


def _whole_part(text: str) -> str:
    if "." not in text:
        return text
    if not _GROUPED.fullmatch(text):
        raise ValueError(GROUP_REASON)
    return text.replace(".", "")


def _read_text(raw: str) -> Decimal:
    text = _BLANKS.sub("", raw)
    if not text:
        raise ValueError("Betrag fehlt")
    if _SIGNS.search(text):
        raise ValueError("Betrag ohne Vorzeichen eingeben")
    if not _ALLOWED.fullmatch(text):
        raise ValueError("Betrag darf nur Ziffern, Punkt und Komma enthalten")

    comma_parts = text.split(",")
    if len(comma_parts) > 2:
        raise ValueError("Betrag hat mehrere Dezimalzeichen")
    if len(comma_parts) == 2:
        before, after = comma_parts
        if not _DIGITS.fullmatch(after):
            raise ValueError("Betrag hat mehrere Dezimalzeichen")
        return _finish(_whole_part(before), after)

    points = text.split(".")
    if len(points) == 1:
        return _finish(text, "")
    tail = points[-1]
    if len(tail) == 3:
        if not _GROUPED.fullmatch(text):
            raise ValueError(GROUP_REASON)
        return _finish(text.replace(".", ""), "")
    # any other tail makes its point a decimal point, and then it must be the only one
    if len(points) > 2:
        raise ValueError("Betrag hat mehrere Dezimalzeichen")
    return _finish(points[0], tail)


def read_amount(value: str | int | float | Decimal | None) -> Decimal:
    """A non-negative amount with two decimals, from typed text or a JSON number.
    Raises ValueError with the German reason."""
    if value is None:
        raise ValueError("Betrag fehlt")
    if isinstance(value, str):
        return _read_text(value)
    # a JSON number is exact as it stands: no thousands separators to guess at
    try:
        amount = Decimal(str(value))
    except InvalidOperation:
        raise ValueError("Betrag ist keine gültige Zahl") from None
    if not amount.is_finite():
        raise ValueError("Betrag ist keine gültige Zahl")
    if amount < 0:
        raise ValueError("Betrag ohne Vorzeichen eingeben")
    try:
        cents = amount.quantize(CENT)
    except InvalidOperation:
        raise ValueError("Betrag ist zu groß") from None
    if cents != amount:
        raise ValueError("Betrag darf höchstens zwei Nachkommastellen haben")
    return cents
