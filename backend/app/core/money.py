"""Exact money: Decimal in code, integer cents in the database, JSON numbers on the wire.

A JSON number with at most two decimals reads back as the same decimal (floats of up
to 15 significant digits round-trip through their shortest form), so amounts are
sent as numbers and never lose a cent.
"""

from __future__ import annotations

from decimal import Decimal, InvalidOperation
from typing import Annotated

from pydantic import AfterValidator, PlainSerializer
from sqlalchemy import BigInteger
from sqlalchemy.types import TypeDecorator

CENT = Decimal("0.01")
# Largest amount the wire form keeps exact (15 significant digits).
MAX_ABS_AMOUNT = Decimal("9999999999999.99")


def to_cents(amount: Decimal) -> int:
    """Exact conversion; refuses amounts with fractions of a cent."""
    try:
        cents = (Decimal(amount) * 100).to_integral_exact()
    except InvalidOperation as exc:
        raise ValueError(f"not an amount: {amount!r}") from exc
    if cents != Decimal(amount) * 100:
        raise ValueError(f"amount has fractions of a cent: {amount}")
    return int(cents)


def german_amount(amount: Decimal) -> str:
    """1234.5 -> "1.234,50"; negative amounts keep their minus sign, a zero never gets one."""
    rounded = Decimal(amount).quantize(CENT)
    text = f"{abs(rounded):,.2f}".replace(",", " ").replace(".", ",").replace(" ", ".")
    return f"-{text}" if rounded < 0 else text


def from_cents(cents: int) -> Decimal:
    return (Decimal(cents) / 100).quantize(CENT)


class Money(TypeDecorator):
    """Column type for amounts: Decimal in Python, integer cents in SQL."""

    impl = BigInteger
    cache_ok = True

    def process_bind_param(self, value, dialect):
        return None if value is None else to_cents(Decimal(value))

    def process_result_value(self, value, dialect):
        return None if value is None else from_cents(value)


def _check_amount(value: Decimal) -> Decimal:
    if not value.is_finite():
        raise ValueError("Betrag ist keine Zahl")
    if abs(value) > MAX_ABS_AMOUNT:  # first: quantize fails on huge exponents
        raise ValueError("Betrag ist zu groß")
    if value != value.quantize(CENT):
        raise ValueError("Betrag darf höchstens zwei Nachkommastellen haben")
    return value.quantize(CENT)


def _as_json_number(value: Decimal) -> float:
    return float(value.quantize(CENT))


# Use in pydantic schemas for every amount: validates input, serialises as a number.
MoneyField = Annotated[
    Decimal,
    AfterValidator(_check_amount),
    PlainSerializer(_as_json_number, return_type=float, when_used="json"),
]
