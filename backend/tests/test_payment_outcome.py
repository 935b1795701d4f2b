"""Sent or not sent: what the transport tells from what left the machine, and
how a transfer ends when the bank executed it but its answer was lost or its
dialog end is slow. What the test bank holds is the assertion."""

import socket
from dataclasses import replace

import pytest

from app.banking.connector import ConnectionInfo, Failed
from app.banking.fints.connector import FintsConnector
from app.banking.fints.settings import load_fints_settings
from app.banking.fints.state import MemoryStateStore
from app.demo_bank.bank import BLZ, PIN, USER, Behaviour
from app.payments.outcome import clearly_refused
from tests.fints_bank.fixture import fints_bank, fints_bank_server  # noqa: F401
from tests.payment_support import (UNKNOWN, account_id, job_done, order, standing_order, start,  # noqa: F401
                                   testbank, wait)


@pytest.fixture
def bank_behaviour(monkeypatch) -> Behaviour:
    """App approval that the bank grants at once, and a short transport timeout."""
    monkeypatch.setenv("ZV_FINTS_TIMEOUT", "10")
    return Behaviour(bookings=0, login_sca=False, tan="decoupled", pending_polls=0)


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _login_failure(tb, url=None) -> Failed:
    info = ConnectionInfo(id=1, kind="fints", name="Testbank", blz=BLZ, url=url or tb.url, login=USER,
                          tan_method=None, connector_kind="python")
    connector = FintsConnector(info, PIN, settings=load_fints_settings(), state_store=MemoryStateStore(),
                               sleep=lambda s: None)
    step = connector.open_session().start()
    assert isinstance(step, Failed), step
    return step


@pytest.mark.parametrize("fault, code, sent, words", [
    ("drop", "connection_lost", True, "ohne zu antworten"),
    ("half", "incomplete_reply", True, "unvollständig"),
    ("http500", "http_status", True, "HTTP 500"),
    ("garbled", "bad_reply", True, "beschädigt"),
    (None, "unreachable", False, "nicht erreichbar"),
])
def test_transport_tells_a_request_that_left_from_one_that_never_did(fints_bank, fault, code, sent, words):
    if fault is None:  # nothing listens on the port: the connection is refused before a byte goes out
        failed = _login_failure(fints_bank, f"http://127.0.0.1:{_free_port()}/fints")
    else:
        bank = fints_bank.bank
        handle = bank.handle

        def faulty(body: bytes) -> bytes:
            answer = handle(body)
            bank._set_fault(fault)
            return answer

        bank.handle = faulty
        try:
            failed = _login_failure(fints_bank)
        finally:
            bank.handle = handle
    assert failed.code == code and words in failed.message_de
    assert clearly_refused(failed.code) is not sent


@pytest.mark.parametrize("fault", ["drop", "half", "http500", "garbled"])
def test_order_executed_but_its_answer_lost_ends_unknown_and_asks_before_a_resend(logged_in, testbank, account_id,
                                                                                 fault):
    testbank.behaviour.order_fault = fault
    transfer_id = start(logged_in, order(account_id))
    ended = wait(logged_in, transfer_id)
    assert (ended["status"], ended["message"]) == ("failed", UNKNOWN)
    assert "nicht erreichbar" not in str(logged_in.get(f"/api/transfer/{transfer_id}/protocol").json())
    assert len(testbank.received_orders) == 1

    again = logged_in.post("/api/transfer/initiate", json=order(account_id))
    assert again.status_code == 409 and "Online-Banking prüfen" in again.json()["detail"]
    assert len(testbank.received_orders) == 1


def test_bank_acknowledgement_is_recorded_before_a_slow_dialog_end(logged_in, testbank, account_id):
    testbank.behaviour.slow_end_seconds = 60  # held until released below
    try:
        transfer_id = start(logged_in, order(account_id))
        done = wait(logged_in, transfer_id)
        assert done["status"] == "completed"
        assert testbank.bank.ended_dialogs == 0  # the dialog end is still waiting for its answer
        history = logged_in.get("/api/transfer/history").json()
        assert history[0]["status"] == "completed"
    finally:
        testbank.bank.release_end()
    assert len(testbank.received_orders) == 1


def test_unknown_outcome_codes_are_never_taken_for_a_refusal():
    for code in ("timeout", "connection_lost", "incomplete_reply", "bad_reply", "http_status", "redirect",
                 "unconfirmed", None):
        assert not clearly_refused(code)
    for code in ("unreachable", "tls", "wrong_tan", "9210"):
        assert clearly_refused(code)


def test_a_lost_connection_while_the_app_approval_is_awaited_is_unknown_not_refused(fints_bank):
    from app.banking.connector import BankError, TanRequired
    from tests.test_fints_connector import order, session

    fints_bank.behaviour.tan = "decoupled"
    fints_bank.behaviour.login_sca = False
    connector = session(fints_bank)
    account = connector.accounts().start().value[0]
    operation = connector.transfer(order(account))
    step = operation.start()
    assert isinstance(step, TanRequired) and step.decoupled  # the order is at the bank, awaiting the app

    def nothing_listens(body: bytes) -> bytes:
        raise BankError("Der FinTS-Server der Bank ist nicht erreichbar.", "unreachable")

    connector._transport.post = nothing_listens
    failed = operation.poll()
    assert isinstance(failed, Failed) and failed.code == "connection_lost"
    assert not clearly_refused(failed.code)


def test_the_same_standing_order_again_is_asked_about_and_sent_only_when_confirmed(logged_in, testbank, account_id):
    body = standing_order(account_id, recipient_iban="DE75512108001245126199")
    first = logged_in.post("/api/standing-orders/create", json=body)
    assert first.status_code == 201, first.text
    assert job_done(logged_in, first.json()["job_id"])["status"] == "completed"

    asked = logged_in.post("/api/standing-orders/create", json=body)
    assert asked.status_code == 409
    assert "Der gleiche Dauerauftrag über 850,00 € an Vermieter GmbH" in asked.json()["detail"]
    assert len(testbank.received_orders) == 1

    again = logged_in.post("/api/standing-orders/create", json={**body, "confirm_duplicate": True})
    assert again.status_code == 201
    assert job_done(logged_in, again.json()["job_id"])["status"] == "completed"
    assert [o.kind for o in testbank.received_orders] == ["standing_create", "standing_create"]
