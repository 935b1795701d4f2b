"""Properties of transfers and standing orders that decide what reaches the
bank, checked through the HTTP endpoints against what the FinTS test bank
holds: the edges of a dated transfer's lead time, every rhythm of a standing
order, the sent mark before a standing order leaves, the payee check left to
the user, no IBAN outside the SEPA zone, and the recipient's own BIC."""

from __future__ import annotations

from datetime import timedelta

import pytest
from fastapi.testclient import TestClient

from app.banking.fints.pain import read_pain001
from app.demo_bank.bank import TAN
from tests import payment_support
from tests.conftest import BASE_URL, PIN as APP_PIN
from tests.payment_support import (ENDED, RECIPIENT, TODAY, account_id, bank_behaviour,  # noqa: F401
                                   job_path, order, standing_order, start, testbank)


def follow(client, status_path: str, stop=ENDED) -> dict:
    """Follows a payment job, typing the test bank's TAN when asked."""
    return payment_support.follow(client, status_path, stop, tan=TAN)


def transfer(client, account_id, **change) -> dict:
    return follow(client, f"/api/transfer/{start(client, order(account_id, **change))}/status")


def create_standing_order(client, body, stop=ENDED) -> dict:
    started = client.post("/api/standing-orders/create", json=body)
    assert started.status_code == 201, started.text
    return follow(client, job_path(started.json()["job_id"]), stop)


def sent_types(tb) -> set[str]:
    return {segment for message in tb.bank.log for segment in message}


# --- dated transfers ---------------------------------------------------------------------------

@pytest.mark.parametrize("days_ahead, accepted", [(2, True), (1, False), (360, True), (361, False)])
def test_a_dated_transfer_within_the_banks_lead_time_goes_out_and_one_outside_never_leaves(
        logged_in, testbank, account_id, days_ahead, accepted):
    testbank.behaviour.dated_lead_days = 2  # the bank's earliest day is the day after tomorrow, its last 360 days
    when = TODAY + timedelta(days=days_ahead)
    ended = transfer(logged_in, account_id, scheduled_date=when.isoformat())
    if accepted:
        assert ended["status"] == "completed", ended
        [sent] = testbank.received_orders
        assert (sent.kind, sent.execution_date) == ("dated_transfer", when)
    else:
        assert ended["status"] == "failed" and "Ausführungsdatum muss zwischen" in ended["message"], ended
        assert testbank.received_orders == [] and "HKCSE" not in sent_types(testbank)


def test_a_transfer_cancelled_while_the_app_approval_is_awaited_sends_nothing_more(logged_in, testbank, account_id):
    # the bank asks for a long wait between status queries, so none is under way at the cancel
    testbank.behaviour.tan, testbank.behaviour.pending_polls, testbank.behaviour.wait_seconds = (
        "decoupled", 1_000_000, 60)
    started = logged_in.post("/api/transfer/initiate", json={
        "account_id": account_id, "recipient_iban": RECIPIENT, "recipient_name": "Erika Mustermann",
        "amount": "150,00", "purpose": "Rechnung 42", "scheduled_date": None})
    path = f"/api/transfer/{started.json()['id']}/status"
    assert follow(logged_in, path, ("tan_polling",))["phase"] == "transfer_tan"
    sent = len(testbank.bank.log)
    assert logged_in.post(path.replace("/status", "/cancel")).status_code == 204
    assert follow(logged_in, path)["status"] == "cancelled"  # recorded once the worker has ended
    assert testbank.bank.log[sent:] == [["HKEND"]] and testbank.received_orders == []


# --- standing orders ---------------------------------------------------------------------------

def bank_rhythm(tb) -> tuple[str, int, int]:
    """(time unit, interval, execution day) of the one standing order the bank holds."""
    [record] = tb.bank.standing_orders
    _first, unit, interval, day, *_ = record.details.split(":")
    return unit, int(interval), int(day)


@pytest.mark.parametrize("frequency, day, rhythm", [
    ("weekly", 3, ("W", 1, 3)),
    ("biweekly", 5, ("W", 2, 5)),
    ("monthly", 15, ("M", 1, 15)),
    ("quarterly", 1, ("M", 3, 1)),
    ("semiannual", 28, ("M", 6, 28)),
    ("yearly", 30, ("M", 12, 30)),
])
def test_every_rhythm_of_a_new_standing_order_reaches_the_bank_as_itself(logged_in, testbank, account_id, frequency,
                                                                        day, rhythm):
    ended = create_standing_order(logged_in, standing_order(account_id, frequency=frequency, execution_day=day))
    assert ended["status"] == "completed", ended
    assert bank_rhythm(testbank) == rhythm
    # and it comes back from the bank under its own name
    fetched = logged_in.post(f"/api/standing-orders/sync/{account_id}").json()["job_id"]
    assert follow(logged_in, job_path(fetched))["status"] == "completed"
    [listed] = logged_in.get("/api/standing-orders").json()
    assert (listed["frequency"], listed["interval"]) == (frequency, None)


def test_an_order_every_two_months_keeps_its_rhythm_when_its_amount_changes(logged_in, testbank, account_id):
    assert create_standing_order(logged_in, standing_order(account_id))["status"] == "completed"
    # changed to every two months in the online banking, then fetched
    [record] = testbank.bank.standing_orders
    record.details = record.details.replace(":M:1:", ":M:2:")
    fetched = logged_in.post(f"/api/standing-orders/sync/{account_id}").json()["job_id"]
    assert follow(logged_in, job_path(fetched))["status"] == "completed"
    [listed] = logged_in.get("/api/standing-orders").json()
    assert (listed["frequency"], listed["interval"]) == ("monthly", 2)
    # the change dialog sends the frequency it shows, with a new amount
    changed = logged_in.post(f"/api/standing-orders/{listed['id']}/modify", json={
        "recipient_name": "Vermieter GmbH", "recipient_iban": RECIPIENT, "amount": "900.00", "purpose": "Miete",
        "frequency": listed["frequency"], "execution_day": 3, "last_execution": None})
    assert changed.status_code == 200, changed.text
    assert follow(logged_in, job_path(changed.json()["job_id"]))["status"] == "completed"
    assert bank_rhythm(testbank) == ("M", 2, 3)
    assert testbank.received_orders[-1].amount == 900


def _restarted(app) -> TestClient:
    """The same data folder opened by a new process of the service."""
    from app.service_app import create_app

    fresh = create_app()
    fresh.state.clock = app.state.clock
    return TestClient(fresh, base_url=BASE_URL)


def test_a_standing_order_is_marked_sent_before_it_leaves(app, logged_in, testbank, account_id):
    testbank.behaviour.tan, testbank.behaviour.pending_polls = "decoupled", 1_000_000
    started = logged_in.post("/api/standing-orders/create", json=standing_order(account_id))
    job_id = started.json()["job_id"]
    waiting = follow(logged_in, job_path(job_id), ("tan_polling",))
    assert (waiting["status"], waiting["phase"]) == ("tan_polling", "transfer_tan"), waiting
    assert "HKCDE" in sent_types(testbank)  # the order is at the bank, waiting for the app
    # the service ends here; the next one must not take the order for unsent
    with _restarted(app) as again:
        assert again.post("/api/auth/login", json={"pin": APP_PIN}).status_code == 200
        ended = again.get(job_path(job_id)).json()
        assert ended["status"] == "failed" and "Status unbekannt" in ended["message"], ended
    logged_in.post(f"/api/standing-orders/jobs/{job_id}/cancel")


@pytest.mark.parametrize("change, vop, result", [
    ("create", "close_match", "RVMC"),
    ("create", "no_match", "RVNM"),
    ("create", "not_possible", "RVNA"),
    ("modify", "no_match", "RVNM"),
])
def test_a_standing_orders_payee_check_other_than_a_match_waits_for_the_user(logged_in, testbank, account_id,
                                                                             change, vop, result):
    if change == "modify":
        assert create_standing_order(logged_in, standing_order(account_id))["status"] == "completed"
        [listed] = logged_in.get("/api/standing-orders").json()
    testbank.behaviour.vop = vop
    executed = len(testbank.received_orders)
    if change == "create":
        started = logged_in.post("/api/standing-orders/create", json=standing_order(account_id))
    else:
        started = logged_in.post(f"/api/standing-orders/{listed['id']}/modify", json={
            "recipient_name": "Vermieter GmbH", "recipient_iban": RECIPIENT, "amount": "900.00",
            "purpose": "Miete", "frequency": "monthly", "execution_day": 3, "last_execution": None})
    job_id = started.json()["job_id"]
    asked = follow(logged_in, job_path(job_id), ("vop_required",))
    assert asked["status"] == "vop_required" and asked["vop_request"]["verification_result"] == result, asked
    # nothing confirmed or executed while the user has not answered
    assert "HKVPA" not in sent_types(testbank) and len(testbank.received_orders) == executed
    assert logged_in.post(f"/api/standing-orders/jobs/{job_id}/confirm-vop", json={"proceed": False}).status_code == 204
    assert follow(logged_in, job_path(job_id))["status"] == "cancelled"
    assert "HKVPA" not in sent_types(testbank) and len(testbank.received_orders) == executed


# --- recipients ----------------------------------------------------------------------------------

@pytest.mark.parametrize("iban", ["BR1800360305000010009795493C1", "TR330006100519786457841326",
                                  "AE070331234567890123456"])
def test_an_iban_outside_the_sepa_zone_is_refused_for_transfers_and_standing_orders(logged_in, testbank, account_id,
                                                                                   iban):
    checked = logged_in.post("/api/transfer/validate", json={
        "account_id": account_id, "recipient_iban": iban, "recipient_name": "Empfänger", "amount": "10,00",
        "purpose": "", "scheduled_date": None}).json()
    assert not checked["valid"] and any("SEPA" in e for e in checked["errors"]), checked
    started = logged_in.post("/api/transfer/initiate", json={
        "account_id": account_id, "recipient_iban": iban, "recipient_name": "Empfänger", "amount": "100,00",
        "purpose": "", "scheduled_date": None})
    assert started.status_code == 422 and "SEPA" in started.json()["detail"]
    refused = logged_in.post("/api/standing-orders/create", json=standing_order(account_id, recipient_iban=iban))
    assert refused.status_code == 422 and "SEPA" in refused.json()["detail"]
    assert testbank.bank.log == []


def test_the_order_names_the_recipients_bic_never_the_debtors(logged_in, testbank, account_id):
    assert transfer(logged_in, account_id)["status"] == "completed"
    assert create_standing_order(logged_in, standing_order(account_id))["status"] == "completed"
    for order in testbank.received_orders:
        assert read_pain001(order.pain).creditor_bic in ("COBADEFF", "COBADEFFXXX"), order.kind


def test_a_change_keeps_the_rhythm_day_and_end_it_does_not_name(logged_in, testbank, account_id):
    created = create_standing_order(logged_in, standing_order(
        account_id, frequency="monthly", interval=2, execution_day=99, last_execution="2027-03-31"))
    assert created["status"] == "completed", created
    assert bank_rhythm(testbank) == ("M", 2, 99)
    [listed] = logged_in.get("/api/standing-orders").json()
    assert (listed["frequency"], listed["interval"], listed["day_of_month"]) == ("monthly", 2, 99)

    changed = logged_in.post(f"/api/standing-orders/{listed['id']}/modify", json={
        "recipient_name": "Vermieter GmbH", "recipient_iban": RECIPIENT, "amount": "1.250", "purpose": "Miete"})
    assert changed.status_code == 200, changed.text
    assert follow(logged_in, job_path(changed.json()["job_id"]))["status"] == "completed"
    assert bank_rhythm(testbank) == ("M", 2, 99)
    [record] = testbank.bank.standing_orders
    assert record.details.endswith(":20270331")
    assert testbank.received_orders[-1].amount == 1250

    # a rhythm named on purpose replaces the stored one
    changed = logged_in.post(f"/api/standing-orders/{listed['id']}/modify", json={
        "recipient_name": "Vermieter GmbH", "recipient_iban": RECIPIENT, "amount": "1.250", "purpose": "Miete",
        "frequency": "monthly", "interval": None, "execution_day": 15})
    assert follow(logged_in, job_path(changed.json()["job_id"]))["status"] == "completed"
    assert bank_rhythm(testbank) == ("M", 1, 15)


@pytest.mark.parametrize("change, reason", [
    ({"frequency": "weekly", "execution_day": 8}, "Wochentag"),
    ({"execution_day": 31}, "Monatsende"),
    ({"frequency": "monthly", "interval": 13}, "Rhythmus"),
    ({"frequency": "yearly", "interval": 2}, "Rhythmus"),
])
def test_a_rhythm_or_day_the_bank_cannot_run_is_refused_before_sending(logged_in, testbank, account_id, change, reason):
    refused = logged_in.post("/api/standing-orders/create", json=standing_order(account_id, **change))
    assert refused.status_code == 422 and reason in refused.json()["detail"]
    assert testbank.received_orders == []
