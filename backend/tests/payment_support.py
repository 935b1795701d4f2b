"""Set-up of the payment tests: the FinTS test bank on the app's first day, a
connected account, a transfer or standing order to start, and following a
payment job through its status route until it reaches a wanted state."""

from __future__ import annotations

import time
from datetime import date

import pytest

from app.accounts.service import create_account
from app.demo_bank.bank import BIC, BLZ, PIN, TAN_METHOD, USER, Behaviour
from app.demo_bank.server import running_bank
from tests.sync_support import create_connection

TODAY = date(2026, 3, 1)  # the app's manual clock starts on this day
RECIPIENT = "DE89370400440532013000"  # Commerzbank, BIC COBADEFFXXX
UNKNOWN = "Status unbekannt — bitte im Online-Banking prüfen"
ENDED = ("completed", "failed", "cancelled")


@pytest.fixture
def bank_behaviour() -> Behaviour:
    """How the test bank behaves at the start; a test module may define its own."""
    return Behaviour(bookings=0, login_sca=False)


@pytest.fixture
def testbank(monkeypatch, bank_behaviour):
    monkeypatch.setenv("ZV_FINTS_PRODUCT_ID", "ZVTEST")
    with running_bank(tls=False, behaviour=bank_behaviour) as tb:
        tb.bank.today = lambda: TODAY
        yield tb


@pytest.fixture
def account_id(logged_in, db, testbank) -> int:
    bank_id = create_connection(logged_in, name="Testbank", kind="fints", blz=BLZ, fints_url=testbank.url,
                                login=USER, password=PIN, tan_method=TAN_METHOD)
    account = create_account(db, bank_id, testbank.bank.accounts[0].iban, "Girokonto", bic=BIC,
                             holder_name="Max Mustermann")
    db.commit()
    return account.id


def order(account_id, **change) -> dict:
    """A transfer as the form sends it."""
    return {"account_id": account_id, "recipient_iban": RECIPIENT, "recipient_name": "Erika Mustermann",
            "amount": "150,00", "purpose": "Rechnung 42", "scheduled_date": None, **change}


def standing_order(account_id, **change) -> dict:
    """A standing order as the create form sends it."""
    return {"account_id": account_id, "recipient_name": "Vermieter GmbH", "recipient_iban": RECIPIENT,
            "amount": "850,00", "purpose": "Miete", "frequency": "monthly", "execution_day": 3,
            "first_execution": "2026-04-03", "last_execution": None, **change}


def start(client, body) -> int:
    """Starts a transfer; its id."""
    response = client.post("/api/transfer/initiate", json=body)
    assert response.status_code == 201, response.text
    return response.json()["id"]


def job_path(job_id: int) -> str:
    return f"/api/standing-orders/jobs/{job_id}/status"


def follow(client, status_path: str, stop=ENDED, *, tan: str | None = None, timeout: float = 120.0) -> dict:
    """Polls a payment job until a state in `stop` or its end. Types `tan` when
    the bank asks for one; a wait for app approval asks the bank at once
    instead of after its poll interval."""
    deadline = time.monotonic() + timeout
    while True:
        status = client.get(status_path).json()
        if status["status"] in stop or status["status"] in ENDED:
            return status
        if status["status"] == "tan_requested" and tan is not None:
            client.post(status_path.replace("/status", "/submit-tan"), json={"tan": tan})
        if status["status"] == "tan_polling":
            client.post(status_path.replace("/status", "/submit-tan"), json={"tan": "-"})
        assert time.monotonic() < deadline, status
        time.sleep(0.02)


def wait(client, transfer_id: int, states=ENDED) -> dict:
    """Follows a transfer without typing a TAN."""
    return follow(client, f"/api/transfer/{transfer_id}/status", states)


def job_done(client, job_id: int, tan: str | None = None) -> dict:
    """Follows a standing order job to its end."""
    return follow(client, job_path(job_id), tan=tan)
