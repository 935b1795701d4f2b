"""The demo ("Ohne Bank ausprobieren"): the built-in demo bank, its one marked
connection, and its removal, on an installation without a FinTS product registration."""

from datetime import date

import pytest
from sqlalchemy import func, select

from app.accounts.models import Account
from app.banks.models import BankConnection
from app.demo import service as demo
from app.demo_bank.bank import TAN as DEMO_TAN
from app.demo_bank.in_app import demo_bank
from app.transactions.models import Transaction
from app.transfers.models import TransferJob
from tests.sync_support import create_connection, wait_for


@pytest.fixture(autouse=True)
def no_product_registration(monkeypatch, tmp_path):
    monkeypatch.delenv("ZV_FINTS_PRODUCT_ID", raising=False)
    yield
    demo_bank.stop()


def sync_with_tan(client, bank_id: int) -> dict:
    demo_bank.running.bank.today = lambda: date(2026, 3, 1)  # the app's manual clock
    assert client.post(f"/api/banks/{bank_id}/sync").status_code == 200
    waiting = wait_for(client, bank_id, ("tan_required", "done", "error"))
    assert waiting["status"] == "tan_required", waiting
    assert f"Demo-TAN: {DEMO_TAN}" in waiting["tan_challenge"]  # the demo tells its TAN
    assert client.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": DEMO_TAN}).status_code == 200
    return wait_for(client, bank_id)


def test_demo_syncs_without_registration_while_real_banks_still_need_one(logged_in, db):
    assert {k: v for k, v in logged_in.get("/api/demo").json().items() if k != "tan_methods"} == {
        "active": False, "bank_id": None}
    started = logged_in.post("/api/demo").json()
    assert started["active"] is True
    bank_id = started["bank_id"]
    # a second start keeps the one demo connection
    assert logged_in.post("/api/demo").json() == started

    [listed] = logged_in.get("/api/banks").json()
    assert (listed["id"], listed["name"], listed["is_demo"]) == (bank_id, "Demo-Bank", True)
    assert demo_bank.serves(listed["fints_url"]) and listed["fints_url"].startswith("http://127.0.0.1:")

    done = sync_with_tan(logged_in, bank_id)
    assert done["status"] == "done", done
    assert done["new_transactions"] > 0
    accounts = logged_in.get("/api/accounts").json()
    assert accounts and all(a["is_demo"] for a in accounts)

    real = create_connection(logged_in, name="Hausbank", kind="fints", blz="12030000",
                             fints_url="https://bank.example/fints", login="kunde", password="geheim",
                             tan_method="942")
    assert logged_in.get("/api/banks").json()[1]["is_demo"] is False
    assert logged_in.post(f"/api/banks/{real}/sync").status_code == 200
    failed = wait_for(logged_in, real)
    assert failed["status"] == "error" and "Produktregistrierung" in failed["message"]


@pytest.mark.parametrize("change", [
    {"fints_url": "https://bank.example/fints"},
    {"login": "echter-kunde"},
    {"blz": "10020030"},
    {"password": "andere-pin"},
])
def test_demo_connection_cannot_be_turned_into_a_real_one(logged_in, change):
    bank_id = logged_in.post("/api/demo").json()["bank_id"]
    response = logged_in.patch(f"/api/banks/{bank_id}", json=change)
    assert response.status_code == 422
    assert "Demo-Bank" in response.json()["detail"]
    # the rest stays editable, also with the unchanged access fields the edit dialog sends along
    bank = logged_in.get("/api/banks").json()[0]
    renamed = logged_in.patch(f"/api/banks/{bank_id}", json={
        "name": "Meine Demo", "blz": bank["blz"], "fints_url": bank["fints_url"], "login": bank["login"],
        "tan_method": "942", "connector_kind": "python", "password": "  "})
    assert renamed.status_code == 200, renamed.text
    assert renamed.json()["name"] == "Meine Demo"


def test_removing_the_demo_leaves_real_connections_alone(logged_in, db):
    bank_id = logged_in.post("/api/demo").json()["bank_id"]
    assert sync_with_tan(logged_in, bank_id)["status"] == "done"
    real = create_connection(logged_in, name="Hausbank", kind="fints", blz="12030000",
                             fints_url="https://bank.example/fints", login="kunde", password="geheim")
    demo_account = db.scalar(select(Account.id).where(Account.bank_id == bank_id))
    db.add(TransferJob(**_transfer_fields(demo_account)))
    db.commit()
    url = db.get(BankConnection, bank_id).fints_url

    removed = logged_in.delete("/api/demo").json()
    assert removed["banks_deleted"] == 1 and removed["accounts_deleted"] == 2
    assert removed["transactions_deleted"] > 0
    assert [b["id"] for b in logged_in.get("/api/banks").json()] == [real]
    assert {k: v for k, v in logged_in.get("/api/demo").json().items() if k != "tan_methods"} == {
        "active": False, "bank_id": None}
    db.expire_all()
    assert db.scalar(select(func.count()).select_from(Transaction)) == 0
    assert db.scalar(select(func.count()).select_from(TransferJob)) == 0
    assert not demo_bank.serves(url)  # stopped, and nothing is waived for that address any more


def test_a_restarted_service_brings_the_demo_bank_back_at_its_new_address(logged_in, db):
    bank_id = logged_in.post("/api/demo").json()["bank_id"]
    demo_bank.stop()
    demo.resume_demo(db)
    db.commit()
    url = db.get(BankConnection, bank_id).fints_url
    assert demo_bank.serves(url)
    assert sync_with_tan(logged_in, bank_id)["status"] == "done"


def test_read_only_sessions_may_look_but_not_start_or_remove(logged_in, readonly_client):
    assert readonly_client.get("/api/demo").status_code == 200
    assert readonly_client.post("/api/demo").status_code == 403
    assert readonly_client.delete("/api/demo").status_code == 403


def _transfer_fields(account_id: int) -> dict:
    from datetime import UTC, datetime
    from decimal import Decimal

    return {"account_id": account_id, "debtor_iban": "DE02120300000000202051", "recipient_name": "Erika",
            "recipient_iban": "DE02100100100006820101", "amount": Decimal("12.50"), "end_to_end_id": "E2E",
            "fingerprint": "f" * 64, "status": "completed", "created_at": datetime(2026, 3, 1, tzinfo=UTC)}


@pytest.mark.parametrize("offered, method, shown", [
    ("photoTAN", "photoTAN", "image"),
    ("QR-TAN", "QR-TAN", "image"),
    ("chipTAN optisch", "chipTAN optisch", "flicker"),
    ("chipTAN manuell", "chipTAN manuell", "start_code"),
    ("App-Freigabe", None, "decoupled"),
])
def test_demo_offers_every_tan_form_as_a_method_of_its_own(logged_in, db, offered, method, shown):
    status = logged_in.post("/api/demo").json()
    bank_id = status["bank_id"]
    code = {m["name"]: m["code"] for m in status["tan_methods"]}[offered]
    # a sync with the first method stores the bank's parameter data, as a real connection would
    assert sync_with_tan(logged_in, bank_id)["status"] == "done"
    assert logged_in.patch(f"/api/banks/{bank_id}", json={"tan_method": code}).status_code == 200

    assert logged_in.post(f"/api/banks/{bank_id}/sync").status_code == 200
    waiting = wait_for(logged_in, bank_id, ("tan_required", "done", "error"))
    if shown == "decoupled":  # app approval: the demo bank approves after a few polls by itself
        assert waiting["status"] == "done" or waiting["decoupled"], waiting
        assert wait_for(logged_in, bank_id)["status"] == "done"
        return
    assert waiting["status"] == "tan_required", waiting
    assert waiting["tan_form"]["method_name"] == method and waiting["tan_form"][shown]
    assert logged_in.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": DEMO_TAN}).status_code == 200
    assert wait_for(logged_in, bank_id)["status"] == "done"
