"""Exact amounts: cents in the database, numbers on the wire, nothing lost or rounded."""

from decimal import Decimal

import pytest
from pydantic import BaseModel, ValidationError

from app.core.money import MoneyField, from_cents, to_cents


class Amount(BaseModel):
    amount: MoneyField


@pytest.mark.parametrize("text,cents", [
    ("0.10", 10), ("-1234.56", -123456), ("9999999999999.99", 999999999999999), ("1e2", 10000),
])
def test_cents_round_trip_exactly(text, cents):
    assert to_cents(Decimal(text)) == cents
    assert from_cents(cents) == Decimal(text)


def test_fractions_of_a_cent_are_refused_not_rounded():
    with pytest.raises(ValueError):
        to_cents(Decimal("0.005"))


@pytest.mark.parametrize("wire", ["0.1", "-1234.56", "9999999999999.99", "30"])
def test_json_number_reads_back_as_the_same_decimal(wire):
    parsed = Amount.model_validate_json(f'{{"amount": {wire}}}')
    assert parsed.amount == Decimal(wire)
    assert Decimal(str(Amount.model_validate_json(parsed.model_dump_json()).amount)) == Decimal(wire)


@pytest.mark.parametrize("wire,message", [
    ("1.005", "Betrag darf höchstens zwei Nachkommastellen haben"),
    ("10000000000000", "Betrag ist zu groß"),
    ('"1e400"', "Betrag ist zu groß"),
])
def test_bad_amounts_are_refused_in_german(wire, message):
    with pytest.raises(ValidationError) as error:
        Amount.model_validate_json(f'{{"amount": {wire}}}')
    assert message in str(error.value)
