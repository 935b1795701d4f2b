"""pytest fixtures for the FinTS test bank. Import them into a test module:

    from tests.fints_bank.fixture import fints_bank, fints_bank_server  # noqa: F401

`fints_bank` is a fresh bank per test (one HTTPS server per test session,
reset before each test) with the backend's FinTS settings pointed at it
(product id and CA file in the environment). Switch behaviour with
`fints_bank.behaviour.tan = "decoupled"` etc.; read executed orders from
`fints_bank.received_orders`; `fints_bank.connection_fields()` gives the
fields of a bank connection that logs in to it.
"""

from __future__ import annotations

import pytest

from app.demo_bank import bank as testbank
from app.demo_bank.server import RunningBank, running_bank

PRODUCT_ID = "ZENTAVOTEST"


class BankForTests(RunningBank):
    def connection_fields(self, **overrides) -> dict:
        fields = {"name": "Testbank", "kind": "fints", "blz": testbank.BLZ, "fints_url": self.url,
                  "login": testbank.USER, "password": testbank.PIN, "tan_method": testbank.TAN_METHOD,
                  "connector_kind": "python"}
        fields.update(overrides)
        return fields


@pytest.fixture(scope="session")
def fints_bank_server():
    with running_bank(tls=True) as tb:
        yield tb


@pytest.fixture
def fints_bank(fints_bank_server, monkeypatch) -> BankForTests:
    tb = fints_bank_server
    tb.bank.reset()
    tb.slow_down(0)
    monkeypatch.setenv("ZV_FINTS_PRODUCT_ID", PRODUCT_ID)
    monkeypatch.setenv("ZV_FINTS_PRODUCT_VERSION", "1.0")
    monkeypatch.setenv("ZV_FINTS_CA_FILE", tb.ca_file)
    monkeypatch.setenv("ZV_FINTS_TIMEOUT", "10")
    return BankForTests(tb.bank, tb.url, tb.ca_file, tb.server)
