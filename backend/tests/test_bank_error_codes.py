"""Error codes of bank work: what each one decides, and that the page names only codes that exist."""

from __future__ import annotations

import json
import re
from pathlib import Path

import pytest

from app.banking.connector import (
    BankError,
    BankErrorCode,
    Failed,
    blocks_retry,
    connection_unusable,
    ends_dialog,
    refuses_order,
)

PAGE_CODES = Path(__file__).resolve().parents[2] / "web" / "lib" / "bank-codes.ts"


@pytest.mark.parametrize("code, refused, no_retry, gone", [
    ("wrong_pin", True, True, False),  # credentials: never sent again, the dialog may still stand
    ("invalid_client", True, True, False),
    ("unreachable", True, False, True),  # nothing left the machine
    ("timeout", False, False, True),  # the order may be at the bank
    ("unconfirmed", False, False, False),
    ("9210", True, False, False),  # the bank's own refusal
    ("3010", False, False, False),  # a note of the bank is no refusal
    ("status_unknown", False, False, False),
    (None, False, False, False),
])
def test_what_a_code_decides(code, refused, no_retry, gone):
    assert (refuses_order(code), blocks_retry(code), ends_dialog(code)) == (refused, no_retry, gone)
    assert connection_unusable(code) == (no_retry or gone)


def test_codes_travel_as_plain_text():
    error = BankError("PIN falsch", BankErrorCode.WRONG_PIN)
    step = Failed("Zeitüberschreitung", BankErrorCode.TIMEOUT)
    for code, wire in ((error.code, "wrong_pin"), (error.as_step().code, "wrong_pin"), (step.code, "timeout")):
        assert type(code) is str and code == wire
    assert json.dumps({"code": BankErrorCode.LOCKED}) == '{"code": "locked"}'


def test_the_page_names_exactly_the_codes_the_backend_produces():
    table = PAGE_CODES.read_text(encoding="utf-8").split("const MEANINGS", 1)[1].split("};", 1)[0]
    named = set(re.findall(r"^\s+([a-z_]+):", table, re.M))
    assert named == {c.value for c in BankErrorCode}  # no code reaches the user as a bare "Fehler"
