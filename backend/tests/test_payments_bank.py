"""Transfers and standing orders against the FinTS test bank, through the HTTP endpoints."""

import base64
import threading
import time
from datetime import date
from decimal import Decimal

import pytest
from fastapi.testclient import TestClient
from sqlalchemy import select

from app.transfers.models import TransferProtocolStep
from tests.conftest import BASE_URL, PIN as APP_PIN
from app.demo_bank.bank import PIN, TAN
from tests.payment_support import (ENDED, RECIPIENT, UNKNOWN, account_id, bank_behaviour,  # noqa: F401
                                   follow, job_done, job_path, order, start, testbank, wait)


def stored_protocol_text(db, transfer_id) -> str:
    db.expire_all()
    rows = db.scalars(select(TransferProtocolStep).where(TransferProtocolStep.job_id == transfer_id))
    return "\n".join(f"{r.step} {r.detail}" for r in rows)


def test_typed_tans_for_login_and_order_send_the_order_once(logged_in, db, testbank, account_id):
    testbank.behaviour.login_sca = True
    logged_in.post("/api/transfer/templates", json={"name": "Erika", "recipient_name": "Erika Mustermann",
                                                   "recipient_iban": RECIPIENT})
    transfer_id = start(logged_in, order(account_id))

    login = wait(logged_in, transfer_id, ("tan_requested", *ENDED))
    assert (login["status"], login["phase"], login["requires_tan_input"]) == ("tan_requested", "login_tan", True)
    assert logged_in.post(f"/api/transfer/{transfer_id}/submit-tan", json={"tan": TAN}).status_code == 204
    order_tan = wait(logged_in, transfer_id, ("tan_requested", *ENDED))
    while order_tan["phase"] == "login_tan":  # until the worker has moved on to the order
        order_tan = wait(logged_in, transfer_id, ("tan_requested", *ENDED))
    assert order_tan["phase"] == "transfer_tan" and order_tan["tan_challenge"]
    assert logged_in.post(f"/api/transfer/{transfer_id}/submit-tan", json={"tan": TAN}).status_code == 204

    done = wait(logged_in, transfer_id)
    assert done["status"] == "completed", done
    assert (done["recipient_name"], done["recipient_iban"], done["amount"]) == ("Erika Mustermann", RECIPIENT, "150.00")
    [sent] = testbank.received_orders
    assert (sent.kind, sent.recipient_iban, sent.amount, sent.purpose) == ("transfer", RECIPIENT, Decimal("150.00"),
                                                                          "Rechnung 42")
    [entry] = logged_in.get("/api/transfer/history?limit=200").json()
    assert (entry["status"], entry["amount"], entry["error_message"]) == ("completed", 150.0, None)
    [recipient] = logged_in.get("/api/transfer/recipients").json()
    assert recipient["usage_count"] == 1 and recipient["last_used_at"]

    text = stored_protocol_text(db, transfer_id)
    assert "✓ Überweisung erfolgreich" in text
    assert PIN not in text and TAN not in text and APP_PIN not in text
    # a finished transfer takes no further answers
    assert logged_in.post(f"/api/transfer/{transfer_id}/cancel").status_code == 409


def test_app_approval_completes_without_typing_and_without_purpose(logged_in, testbank, account_id):
    testbank.behaviour.tan = "decoupled"
    testbank.behaviour.pending_polls = 1
    transfer_id = start(logged_in, order(account_id, purpose=""))
    waiting = wait(logged_in, transfer_id, ("tan_polling", *ENDED))
    assert (waiting["status"], waiting["phase"], waiting["requires_tan_input"]) == ("tan_polling", "transfer_tan",
                                                                                   False)
    assert wait(logged_in, transfer_id)["status"] == "completed"
    [sent] = testbank.received_orders
    assert sent.purpose == "" and b"RmtInf" not in sent.pain


@pytest.mark.parametrize("vop, delivery, proceed, result, final, executed", [
    ("close_match", "inline", True, "RVMC", "completed", True),
    ("close_match", "inline", False, "RVMC", "cancelled", False),
    ("no_match", "inline", True, "RVNM", "completed", True),
    ("not_possible", "inline", False, "RVNA", "cancelled", False),
    ("close_match", "polled", True, "RVMC", "completed", True),
    ("no_match", "report", False, "RVNM", "cancelled", False),
])
def test_payee_check_asks_the_user_and_follows_the_answer(logged_in, testbank, account_id, vop, delivery, proceed,
                                                         result, final, executed):
    testbank.behaviour.vop, testbank.behaviour.vop_delivery = vop, delivery
    testbank.behaviour.tan = "decoupled"
    testbank.behaviour.pending_polls = 0
    transfer_id = start(logged_in, order(account_id))
    asked = wait(logged_in, transfer_id, ("vop_required", *ENDED))
    assert asked["status"] == "vop_required", asked
    assert asked["vop_request"]["verification_result"] == result
    response = logged_in.post(f"/api/transfer/{transfer_id}/confirm-vop", json={"proceed": proceed})
    assert response.status_code == 204
    assert wait(logged_in, transfer_id)["status"] == final
    assert [o.vop_confirmed for o in testbank.received_orders] == ([True] if executed else [])


def test_bank_markup_in_the_payee_check_reaches_the_page_unchanged(logged_in, testbank, account_id):
    notice = 'Name <b>abweichend</b><br><script>alert(1)</script><img src=x onerror="alert(2)">'
    testbank.behaviour.vop, testbank.behaviour.vop_notice = "no_match", notice
    transfer_id = start(logged_in, order(account_id))
    asked = wait(logged_in, transfer_id, ("vop_required", *ENDED))
    assert asked["vop_request"]["information_for_user"] == notice  # the page keeps only breaks and emphasis
    logged_in.post(f"/api/transfer/{transfer_id}/confirm-vop", json={"proceed": False})
    assert wait(logged_in, transfer_id)["status"] == "cancelled"


def test_exact_match_goes_straight_to_the_approval(logged_in, testbank, account_id):
    testbank.behaviour.tan = "decoupled"
    testbank.behaviour.pending_polls = 0
    transfer_id = start(logged_in, order(account_id))
    assert wait(logged_in, transfer_id)["status"] == "completed"
    protocol = logged_in.get(f"/api/transfer/{transfer_id}/protocol").json()["protocol"]
    assert any("Empfänger-Prüfung" in step["step"] for step in protocol)
    assert all(len(step["ts"]) >= 19 and step["ts"][10] == "T" for step in protocol)


def test_app_pin_is_asked_below_the_threshold(logged_in, testbank, account_id):
    small = order(account_id, amount="29,99")
    missing = logged_in.post("/api/transfer/initiate", json=small)
    assert missing.status_code == 422 and "App-PIN" in missing.json()["detail"]
    wrong = logged_in.post("/api/transfer/initiate", json={**small, "app_pin": "0000"})
    assert wrong.status_code == 403 and "App-PIN" in wrong.json()["detail"]
    assert testbank.received_orders == [] and logged_in.get("/api/transfer/history").json() == []

    testbank.behaviour.tan = "decoupled"
    testbank.behaviour.pending_polls = 0
    transfer_id = start(logged_in, {**small, "app_pin": APP_PIN})
    assert wait(logged_in, transfer_id)["status"] == "completed"
    # at the threshold no app PIN is needed
    assert logged_in.post("/api/transfer/initiate", json=order(account_id, amount="30,00")).status_code == 201


def test_dated_transfer_goes_to_the_bank_with_its_date(logged_in, testbank, account_id):
    testbank.behaviour.tan = "decoupled"
    testbank.behaviour.pending_polls = 0
    transfer_id = start(logged_in, order(account_id, scheduled_date="2026-03-10"))
    assert wait(logged_in, transfer_id)["status"] == "completed"
    [sent] = testbank.received_orders
    assert (sent.kind, sent.execution_date) == ("dated_transfer", date(2026, 3, 10))


def test_double_start_joins_the_running_job_and_a_repeat_after_the_end_asks_first(logged_in, testbank, account_id,
                                                                                  clock):
    testbank.behaviour.tan = "decoupled"
    testbank.behaviour.pending_polls = 1
    first = start(logged_in, order(account_id))
    assert start(logged_in, order(account_id, recipient_iban="de89 3704 0044 0532 0130 00")) == first
    assert wait(logged_in, first)["status"] == "completed"

    # the same transfer again (two equal invoices): neither merged nor sent without a question
    asked = logged_in.post("/api/transfer/initiate", json=order(account_id))
    assert asked.status_code == 409
    question = asked.json()["detail"]
    assert "150,00 €" in question and "Erika Mustermann" in question and "01.03.2026 um" in question
    assert "Trotzdem" in question
    assert len(testbank.received_orders) == 1

    second = start(logged_in, order(account_id, confirm_duplicate=True))
    assert second != first and wait(logged_in, second)["status"] == "completed"
    assert len(testbank.received_orders) == 2

    clock.advance(minutes=11)
    third = start(logged_in, order(account_id))
    assert third not in (first, second)
    assert len(logged_in.get("/api/transfer/history").json()) == 3


def test_lost_answer_after_sending_ends_unknown_and_is_never_sent_again(logged_in, db, testbank, account_id,
                                                                       monkeypatch):
    monkeypatch.setenv("ZV_FINTS_TIMEOUT", "1")
    testbank.behaviour.tan = "decoupled"
    testbank.behaviour.pending_polls = 0
    handle = testbank.bank.handle

    def execute_then_lose_the_answer(body: bytes) -> bytes:
        executed = len(testbank.received_orders)
        answer = handle(body)
        if len(testbank.received_orders) > executed:
            time.sleep(2)  # the order is executed, the answer comes too late
        return answer

    testbank.bank.handle = execute_then_lose_the_answer
    transfer_id = start(logged_in, order(account_id))
    ended = wait(logged_in, transfer_id)
    assert (ended["status"], ended["message"]) == ("failed", UNKNOWN)
    assert len(testbank.received_orders) == 1
    # pressing send again asks to check the online banking first and sends nothing
    again = logged_in.post("/api/transfer/initiate", json=order(account_id))
    assert again.status_code == 409 and "Online-Banking" in again.json()["detail"]
    assert len(testbank.received_orders) == 1
    [entry] = logged_in.get("/api/transfer/history").json()
    assert (entry["error_code"], entry["error_message"]) == ("status_unknown", UNKNOWN)
    assert "Status unbekannt" in stored_protocol_text(db, transfer_id)


def _restarted(app) -> TestClient:
    """The same data folder opened by a new process of the service."""
    from app.service_app import create_app

    fresh = create_app()
    fresh.state.clock = app.state.clock
    return TestClient(fresh, base_url=BASE_URL)


def test_restart_keeps_history_and_ends_cut_off_transfers(app, logged_in, db, testbank, account_id):
    testbank.behaviour.tan = "decoupled"
    testbank.behaviour.pending_polls = 0
    done_id = start(logged_in, order(account_id))
    assert wait(logged_in, done_id)["status"] == "completed"
    testbank.behaviour.pending_polls = 10_000  # the next one stays waiting for the app
    testbank.behaviour.wait_seconds = 1
    cut_id = start(logged_in, order(account_id, amount="77,00"))
    assert wait(logged_in, cut_id, ("tan_polling",))["status"] == "tan_polling"

    with _restarted(app) as again:
        assert again.post("/api/auth/login", json={"pin": APP_PIN}).status_code == 200
        history = {e["id"]: e for e in again.get("/api/transfer/history").json()}
        assert history[done_id]["status"] == "completed"
        assert (history[cut_id]["status"], history[cut_id]["error_message"]) == ("failed", UNKNOWN)
        steps = again.get(f"/api/transfer/{done_id}/protocol").json()["protocol"]
        assert any("erfolgreich" in s["step"] for s in steps)
    assert len(testbank.received_orders) == 1
    logged_in.post(f"/api/transfer/{cut_id}/cancel")


def _fetch(client, account_id, tan=None) -> dict:
    started = client.post(f"/api/standing-orders/sync/{account_id}")
    assert started.status_code == 201, started.text
    return job_done(client, started.json()["job_id"], tan=tan)


@pytest.mark.parametrize("approval", ["typed", "decoupled"])
def test_standing_orders_fetch_create_change_delete(logged_in, testbank, account_id, approval):
    testbank.behaviour.tan = approval
    testbank.behaviour.login_sca = approval == "typed"
    testbank.behaviour.pending_polls = 0
    fetched = _fetch(logged_in, account_id, TAN)
    assert (fetched["status"], fetched["kind"], fetched["count"]) == ("completed", "fetch", 0)

    created = logged_in.post("/api/standing-orders/create", json={
        "account_id": account_id, "recipient_name": "Vermieter GmbH", "recipient_iban": "DE75 5121 0800 1245 1261 99",
        "amount": "850.00", "purpose": "Miete", "frequency": "monthly", "execution_day": 3,
        "first_execution": "2026-04-03", "last_execution": None})
    assert created.status_code == 201, created.text
    job_id = created.json()["job_id"]
    assert job_done(logged_in, job_id, tan=TAN)["status"] == "completed"
    assert logged_in.get(f"/api/standing-orders/create/status/{job_id}").json()["status"] == "completed"
    [stored] = logged_in.get(f"/api/standing-orders?account_id={account_id}").json()
    assert (stored["recipient_iban"], stored["amount"], stored["frequency"], stored["day_of_month"]) == (
        "DE75512108001245126199", 850.0, "monthly", 3)
    assert stored["bank_order_id"]

    assert _fetch(logged_in, account_id, TAN)["count"] == 1
    [stored] = logged_in.get("/api/standing-orders").json()
    changed = logged_in.post(f"/api/standing-orders/{stored['id']}/modify", json={
        "recipient_name": "Vermieter GmbH", "recipient_iban": "DE75512108001245126199", "amount": "900.00",
        "purpose": "Miete neu", "frequency": "quarterly", "execution_day": 3, "last_execution": None})
    assert changed.status_code == 200, changed.text
    assert job_done(logged_in, changed.json()["job_id"], tan=TAN)["status"] == "completed"
    assert logged_in.get(f"/api/standing-orders/{stored['id']}/modify/status").json()["status"] == "completed"
    [after] = logged_in.get("/api/standing-orders").json()
    assert (after["amount"], after["frequency"], after["purpose"]) == (900.0, "quarterly", "Miete neu")

    deleted = logged_in.post(f"/api/standing-orders/{after['id']}/delete")
    assert deleted.status_code == 200
    assert job_done(logged_in, deleted.json()["job_id"], tan=TAN)["status"] == "completed"
    assert logged_in.get("/api/standing-orders").json() == []
    assert [o.kind for o in testbank.received_orders] == ["standing_create", "standing_change", "standing_delete"]
    steps = logged_in.get(f"/api/standing-orders/jobs/{deleted.json()['job_id']}/protocol").json()["protocol"]
    assert any(s["step"] == "✓ Auftrag ausgeführt" for s in steps)
    assert not any(TAN in s["detail"] or PIN in s["detail"] for s in steps)


@pytest.mark.parametrize("proceed, final", [(True, "completed"), (False, "cancelled")])
def test_standing_order_payee_check_is_the_users_decision(logged_in, testbank, account_id, proceed, final):
    testbank.behaviour.vop = "close_match"
    testbank.behaviour.tan = "decoupled"
    testbank.behaviour.pending_polls = 0
    job_id = logged_in.post("/api/standing-orders/create", json={
        "account_id": account_id, "recipient_name": "Erika Mustermann", "recipient_iban": RECIPIENT,
        "amount": "50,00", "purpose": "Taschengeld", "frequency": "monthly", "execution_day": 1,
        "first_execution": "2026-04-01"}).json()["job_id"]
    asked = follow(logged_in, job_path(job_id), ("vop_required",))
    assert asked["vop_request"]["verification_result"] == "RVMC" and asked["vop_request"]["close_match_name"]
    assert (asked["recipient_name"], asked["amount"]) == ("Erika Mustermann", "50.00")
    assert logged_in.post(f"/api/standing-orders/jobs/{job_id}/confirm-vop", json={"proceed": proceed}).status_code == 204
    assert job_done(logged_in, job_id)["status"] == final
    assert len(testbank.received_orders) == (1 if proceed else 0)


def test_a_running_fetch_is_answered_instead_of_a_second_and_can_be_cancelled(logged_in, testbank, account_id):
    testbank.behaviour.login_sca = True  # typed TAN: the job waits for it
    first = logged_in.post(f"/api/standing-orders/sync/{account_id}").json()["job_id"]
    assert follow(logged_in, job_path(first), ("tan_requested",))["status"] == "tan_requested"
    assert logged_in.post(f"/api/standing-orders/sync/{account_id}").json()["job_id"] == first
    assert logged_in.post(f"/api/standing-orders/jobs/{first}/cancel").status_code == 204
    assert job_done(logged_in, first)["status"] == "cancelled"
    assert logged_in.post(f"/api/standing-orders/jobs/{first}/cancel").status_code == 409


def test_standing_order_refusals_name_every_bad_field(logged_in, testbank, account_id):
    bad = logged_in.post("/api/standing-orders/create", json={
        "account_id": account_id, "recipient_name": "X", "recipient_iban": "DE00", "amount": "0",
        "frequency": "daily", "execution_day": 40, "first_execution": "2026-03-01"})
    assert bad.status_code == 422
    for part in ("IBAN", "Betrag", "Frequenz", "Erste Ausführung"):
        assert part in bad.json()["detail"]
    assert logged_in.get("/api/standing-orders/999/modify/status").status_code == 404
    assert logged_in.get("/api/standing-orders/jobs/999/status").status_code == 404
    assert testbank.received_orders == []


@pytest.mark.parametrize("form, shown", [
    ("typed", {}),
    ("photo", {"image_mime": "image/png"}),
    ("qr", {"image_mime": "image/png"}),
    ("flicker", {"flicker": True}),
    ("manual", {"start_code": "2045201998"}),
])
def test_every_tan_form_reaches_the_page_and_completes(logged_in, testbank, account_id, form, shown):
    testbank.behaviour.tan = form
    transfer_id = start(logged_in, order(account_id))
    asked = wait(logged_in, transfer_id, ("tan_requested", *ENDED))
    assert (asked["status"], asked["phase"]) == ("tan_requested", "transfer_tan"), asked
    tan_form = asked["tan_form"]
    assert tan_form["method_name"]
    if "image_mime" in shown:
        assert tan_form["image_mime"] == "image/png"
        assert base64.b64decode(tan_form["image"]).startswith(b"\x89PNG")
    else:
        assert tan_form["image"] is None
    if "flicker" in shown:  # start sequence, then two frames per half-byte of the code
        assert tan_form["flicker"][:3] == ["10000", "00000", "11111"]
        assert all(len(frame) == 5 for frame in tan_form["flicker"])
    else:
        assert tan_form["flicker"] is None
    assert tan_form["start_code"] == shown.get("start_code")
    logged_in.post(f"/api/transfer/{transfer_id}/submit-tan", json={"tan": TAN})
    assert wait(logged_in, transfer_id)["status"] == "completed"


def test_a_typed_thousands_point_reaches_the_bank_as_thousands(logged_in, db, testbank, account_id):
    testbank.behaviour.tan = "decoupled"
    testbank.behaviour.pending_polls = 0
    transfer_id = start(logged_in, order(account_id, amount="1.250"))
    done = wait(logged_in, transfer_id)
    assert (done["status"], done["amount"]) == ("completed", "1250.00")
    [sent] = testbank.received_orders
    assert sent.amount == Decimal("1250.00")
    assert "1.250,00 EUR an Erika Mustermann" in stored_protocol_text(db, transfer_id)


def test_a_busy_database_when_the_bank_confirms_still_records_the_transfer_as_done(short_busy_wait, monkeypatch,
                                                                                    logged_in, db,
                                                                                    testbank, account_id,
                                                                                    database_url):
    from sqlalchemy import create_engine, text

    from app.core import busy_retry

    waits = []
    waited_twice = threading.Event()

    def pause(seconds):
        waits.append(seconds)
        if len(waits) >= 2:
            waited_twice.set()

    monkeypatch.setattr(busy_retry, "pause", pause)
    transfer_id = start(logged_in, order(account_id))
    assert wait(logged_in, transfer_id, ("tan_requested", *ENDED))["status"] == "tan_requested"

    # another writer holds the database when the bank's confirmation comes in
    engine = create_engine(database_url)
    holder = engine.connect()
    if engine.dialect.name == "sqlite":
        holder.exec_driver_sql("BEGIN IMMEDIATE")
    else:
        holder.execute(text("LOCK TABLE transfer_jobs, transfer_protocol_steps IN EXCLUSIVE MODE"))
    try:
        assert logged_in.post(f"/api/transfer/{transfer_id}/submit-tan", json={"tan": TAN}).status_code == 204
        assert waited_twice.wait(timeout=60), "the job did not wait for the database"
    finally:
        holder.rollback()
        holder.close()
        engine.dispose()
    done = wait(logged_in, transfer_id)
    assert done["status"] == "completed", done
    assert len(testbank.received_orders) == 1
    assert stored_protocol_text(db, transfer_id).count("✓ Überweisung erfolgreich") == 1


def test_restart_settles_a_cut_off_standing_order_job_once(app, logged_in, testbank, account_id):
    testbank.behaviour.tan = "decoupled"
    testbank.behaviour.pending_polls = 10_000  # the approval never comes
    testbank.behaviour.wait_seconds = 1
    job_id = logged_in.post("/api/standing-orders/create", json={
        "account_id": account_id, "recipient_name": "Vermieter GmbH", "recipient_iban": "DE75512108001245126199",
        "amount": "850,00", "frequency": "monthly", "execution_day": 3,
        "first_execution": "2026-04-03"}).json()["job_id"]
    assert follow(logged_in, job_path(job_id), ("tan_polling",))["status"] == "tan_polling"

    with _restarted(app) as again:
        assert again.post("/api/auth/login", json={"pin": APP_PIN}).status_code == 200
        ended = again.get(f"/api/standing-orders/jobs/{job_id}/status").json()
        assert (ended["status"], ended["message"], ended["error_code"]) == ("failed", UNKNOWN, "status_unknown")
        steps = again.get(f"/api/standing-orders/jobs/{job_id}/protocol").json()["protocol"]
        assert steps[-1]["step"] == "✗ Unterbrochen"
        assert again.post(f"/api/standing-orders/jobs/{job_id}/submit-tan", json={"tan": TAN}).status_code == 409
    logged_in.post(f"/api/standing-orders/jobs/{job_id}/cancel")


def test_the_tan_medium_is_asked_once_when_the_bank_wants_one_named(logged_in, testbank, account_id):
    testbank.behaviour.tan_media = ("Mein Handy", "Tablet")
    testbank.behaviour.login_sca = True
    first = start(logged_in, order(account_id))
    asked = wait(logged_in, first, ("tan_requested", *ENDED))
    assert asked["tan_form"]["media"] == ["Mein Handy", "Tablet"], asked
    logged_in.post(f"/api/transfer/{first}/submit-tan", json={"tan": "2"})  # the second medium
    for phase in ("login_tan", "transfer_tan"):
        step = _wait_until(logged_in, first, lambda s: s["status"] in ENDED or (
            s["status"] == "tan_requested" and s["phase"] == phase and not s["tan_form"]["media"]))
        assert step["status"] == "tan_requested", step
        logged_in.post(f"/api/transfer/{first}/submit-tan", json={"tan": TAN})
    assert wait(logged_in, first)["status"] == "completed"
    steps = logged_in.get(f"/api/transfer/{first}/protocol").json()["protocol"]
    assert any(s["detail"] == "Tablet wird verwendet." for s in steps)

    # the choice is kept with the connection: the next order goes straight to the TAN
    second = start(logged_in, order(account_id, amount="99,00"))
    again = wait(logged_in, second, ("tan_requested", *ENDED))
    assert again["tan_form"]["media"] is None
    logged_in.post(f"/api/transfer/{second}/cancel")


def _wait_until(client, transfer_id, ready, timeout=120.0) -> dict:
    deadline = time.monotonic() + timeout
    while True:
        status = client.get(f"/api/transfer/{transfer_id}/status").json()
        if ready(status):
            return status
        assert time.monotonic() < deadline, status
        time.sleep(0.02)
