"""Bank sync jobs against the FinTS test bank, through the HTTP endpoints."""

import threading
from datetime import date, datetime, timedelta
from decimal import Decimal

import pytest
from sqlalchemy import func, select

from app.accounts.models import Account
from app.banking.jobs import job_manager
from app.banks.models import BankConnection
from app.transactions.models import Transaction
from tests.conftest import PIN as APP_PIN
from app.demo_bank.bank import BIC, BLZ, PIN, TAN, TAN_METHOD, USER, Behaviour, camt052
from app.demo_bank.server import running_bank
from tests.sync_support import create_connection, sync, wait_for

TODAY = date(2026, 3, 1)  # the app's manual clock starts on this day


@pytest.fixture
def testbank(monkeypatch):
    monkeypatch.setenv("ZV_FINTS_PRODUCT_ID", "ZVTEST")
    with running_bank(tls=False, behaviour=Behaviour(bookings=40)) as tb:
        tb.bank.today = lambda: TODAY
        yield tb


def fints_bank(client, tb, *, pin=PIN, name="Testbank") -> int:
    return create_connection(client, name=name, kind="fints", blz=BLZ, fints_url=tb.url, login=USER,
                             password=pin, tan_method=TAN_METHOD)


def pass_time(client, clock, minutes: int) -> None:
    """Moves the clock in steps that keep the session from idling out."""
    while minutes > 0:
        step = min(minutes, 20)
        clock.advance(minutes=step)
        minutes -= step
        assert client.get("/api/auth/me").status_code == 200


def sync_with_tan(client, bank_id) -> dict:
    assert client.post(f"/api/banks/{bank_id}/sync").status_code == 200
    waiting = wait_for(client, bank_id, ("tan_required", "done", "error"))
    assert waiting["status"] == "tan_required", waiting
    assert client.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": f" {TAN} "}).json() == {"ok": True}
    return wait_for(client, bank_id)


def test_typed_tan_sync_creates_accounts_once_and_stores_bookings_once(logged_in, db, testbank):
    bank_id = fints_bank(logged_in, testbank)
    assert logged_in.get(f"/api/banks/{bank_id}/sync/status").json()["status"] == "idle"
    done = sync_with_tan(logged_in, bank_id)
    assert done["status"] == "done", done
    assert done["new_transactions"] == 80  # 40 per account

    accounts = list(db.scalars(select(Account).where(Account.bank_id == bank_id).order_by(Account.sort_order)))
    assert [(a.label, a.iban, a.bic, a.holder_name, a.scope) for a in accounts] == [
        ("Girokonto", testbank.bank.accounts[0].iban, BIC, "Max Mustermann", "business"),
        ("Tagesgeld", testbank.bank.accounts[1].iban, BIC, "Max Mustermann", "business"),
    ]
    assert accounts[0].balance == Decimal("2450.17")
    bank = db.get(BankConnection, bank_id)
    db.refresh(bank)
    assert bank.has_sca and bank.last_sync_at is not None
    assert logged_in.get("/api/banks").json()[0]["has_sca"] is True
    # neither PIN nor TAN in what the page sees of the job (the test bank's IBANs contain both digit runs)
    seen = str(done)
    for account in testbank.bank.accounts:
        seen = seen.replace(account.iban, "")
    assert PIN not in seen and TAN not in seen

    # a second sync reaches back a few days before the newest booking and finds nothing new
    again = sync_with_tan(logged_in, bank_id)
    assert again["status"] == "done" and again["new_transactions"] == 0
    assert db.scalar(select(func.count()).select_from(Account)) == 2
    assert db.scalar(select(func.count()).select_from(Transaction)) == 80

    # nor does the bank's own statement of the same days, imported by hand
    giro = testbank.bank.accounts[0]
    camt = camt052(giro, testbank.bank.bookings_of(giro.iban), closing=None, page_no=1)
    imported = logged_in.post(f"/api/accounts/{accounts[0].id}/import-camt",
                              files={"file": ("umsatz.xml", camt, "application/xml")}).json()
    assert (imported["new_transactions"], imported["duplicates_skipped"]) == (0, 40)


def test_decoupled_approval_is_seen_by_polling_the_bank(logged_in, testbank):
    testbank.behaviour.tan, testbank.behaviour.pending_polls = "decoupled", 1
    bank_id = fints_bank(logged_in, testbank)
    logged_in.post(f"/api/banks/{bank_id}/sync")
    waiting = wait_for(logged_in, bank_id, ("tan_required", "done", "error"))
    assert waiting["status"] == "tan_required" and waiting["decoupled"] is True
    done = wait_for(logged_in, bank_id)
    assert done["status"] == "done" and done["new_transactions"] == 80


def test_the_status_carries_the_end_time_once_the_sync_has_ended(logged_in, clock, testbank):
    testbank.behaviour.tan = "decoupled"
    bank_id = fints_bank(logged_in, testbank)
    logged_in.post(f"/api/banks/{bank_id}/sync")
    waiting = wait_for(logged_in, bank_id, ("tan_required", "done", "error"))
    assert waiting["status"] == "tan_required" and waiting["finished_at"] is None
    done = wait_for(logged_in, bank_id)
    assert done["status"] == "done" and datetime.fromisoformat(done["finished_at"]) == clock.now


def test_wrong_pin_ends_with_the_banks_reason_and_auto_sync_does_not_retry_it(logged_in, clock, testbank):
    bank_id = fints_bank(logged_in, testbank, pin="99999")
    logged_in.patch(f"/api/banks/{bank_id}", json={"sync_interval_minutes": 60})
    failed = sync(logged_in, bank_id)
    assert failed["status"] == "error"
    assert "PIN" in failed["message"]
    pass_time(logged_in, clock, 5 * 60)
    assert logged_in.post("/api/banks/auto-sync").json() == {"triggered": [], "skipped": [bank_id]}
    assert testbank.bank.wrong_pins == 1


def test_locked_access_aborts_with_a_german_message(logged_in, testbank):
    testbank.behaviour.locked = True
    failed = sync(logged_in, fints_bank(logged_in, testbank))
    assert failed["status"] == "error" and failed["message"]
    assert failed["message"] != "Interner Fehler bei der Verbindung zur Bank. Details stehen im Protokoll des Backends."


@pytest.mark.parametrize("end", ["cancel", "expiry", "logout", "delete"])
def test_a_job_waiting_for_a_tan_ends_cleanly(logged_in, app, clock, testbank, end):
    bank_id = fints_bank(logged_in, testbank)
    logged_in.post(f"/api/banks/{bank_id}/sync")
    assert wait_for(logged_in, bank_id, ("tan_required",))["tan_challenge"]
    dialogs_ended = testbank.bank.ended_dialogs  # the set-up dialog has ended already
    if end == "cancel":
        assert logged_in.post(f"/api/banks/{bank_id}/sync/cancel").json() == {"cancelled": True}
        expected = "abgebrochen"
    elif end == "expiry":
        clock.advance(minutes=4)
        assert logged_in.get(f"/api/banks/{bank_id}/sync/status").json()["status"] == "tan_required"
        clock.advance(minutes=1)
        expected = "abgelaufen"
    elif end == "delete":
        assert logged_in.delete(f"/api/banks/{bank_id}").status_code == 200
        expected = "gelöscht"
    else:
        logged_in.post("/api/auth/logout")
        assert logged_in.post("/api/auth/login", json={"pin": APP_PIN}).status_code == 200
        expected = "Sitzung wurde beendet"
    ended = logged_in.get(f"/api/banks/{bank_id}/sync/status").json()
    assert ended["status"] == "error" and expected in ended["message"], ended
    worker = job_manager(app).get("sync", bank_id).thread
    worker.join(10)
    # the worker has ended, and with it its bank dialog; a late TAN is refused
    assert not worker.is_alive()
    assert testbank.bank.ended_dialogs == dialogs_ended + 1
    late = logged_in.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": TAN})
    assert late.status_code == 409 and late.json()["detail"] == "Es wird gerade keine TAN erwartet."
    assert logged_in.get("/api/accounts").json() == []


def test_start_while_running_follows_the_running_job(logged_in, app, testbank):
    bank_id = fints_bank(logged_in, testbank)
    first = logged_in.post(f"/api/banks/{bank_id}/sync").json()
    wait_for(logged_in, bank_id, ("tan_required",))
    second = logged_in.post(f"/api/banks/{bank_id}/sync").json()
    assert second["status"] == "tan_required" and first["status"] == "connecting"
    assert logged_in.post("/api/banks/sync-all").json()["triggered"] == []
    logged_in.post(f"/api/banks/{bank_id}/sync/cancel")


def test_sync_all_and_auto_sync_pick_their_connections(logged_in, db, clock, testbank):
    from tests.test_banks import seed_account

    chosen = fints_bank(logged_in, testbank, name="Mit Sammelabruf")
    excluded = fints_bank(logged_in, testbank, name="Ohne Sammelabruf")
    empty = fints_bank(logged_in, testbank, name="Ohne Konten")
    seed_account(db, chosen, testbank.bank.accounts[0].iban, auto_sync=True)
    seed_account(db, excluded, testbank.bank.accounts[0].iban, auto_sync=False)

    answer = logged_in.post("/api/banks/sync-all", json={}).json()
    assert answer == {"triggered": [chosen], "skipped": [excluded, empty]}
    wait_for(logged_in, chosen, ("tan_required",))
    logged_in.post(f"/api/banks/{chosen}/sync/cancel")

    # automatic sync: only connections with an interval whose time has come
    logged_in.patch(f"/api/banks/{excluded}", json={"sync_interval_minutes": 60})
    logged_in.patch(f"/api/banks/{empty}", json={"sync_interval_minutes": 1440})
    bank = db.get(BankConnection, empty)
    bank.last_sync_at = clock.now - timedelta(hours=2)
    db.commit()
    assert logged_in.post("/api/banks/auto-sync").json() == {"triggered": [excluded], "skipped": []}
    waiting = wait_for(logged_in, excluded, ("tan_required",))
    assert waiting["status"] == "tan_required"
    assert logged_in.post(f"/api/banks/{excluded}/sync/submit-tan", json={"tan": TAN}).status_code == 200
    assert wait_for(logged_in, excluded)["status"] == "done"
    # a collective fetch leaves out the account marked so
    assert db.scalar(select(func.count()).select_from(Transaction)) == 40
    pass_time(logged_in, clock, 59)
    assert logged_in.post("/api/banks/auto-sync").json()["triggered"] == []
    pass_time(logged_in, clock, 22 * 60 + 2)
    assert logged_in.post("/api/banks/auto-sync").json()["triggered"] == [excluded, empty]
    for bank_id in (excluded, empty):
        wait_for(logged_in, bank_id, ("tan_required",))
        logged_in.post(f"/api/banks/{bank_id}/sync/cancel")


def test_unknown_connection_and_read_only_sessions_are_refused(logged_in, readonly_client, testbank):
    assert logged_in.get("/api/banks/999/sync/status").status_code == 404
    assert logged_in.post("/api/banks/999/sync").status_code == 404
    bank_id = fints_bank(logged_in, testbank)
    for path in (f"/api/banks/{bank_id}/sync", "/api/banks/sync-all", "/api/banks/auto-sync",
                 f"/api/banks/{bank_id}/sync/cancel"):
        assert readonly_client.post(path).status_code == 403, path
    assert readonly_client.get(f"/api/banks/{bank_id}/sync/status").json()["status"] == "idle"


def test_control_characters_of_the_bank_are_not_stored(logged_in, db, testbank):
    testbank.behaviour.statements = "mt940"
    rows = testbank.bank.bookings_of(testbank.bank.accounts[0].iban)
    rows[0]["purpose"] = "Miete\x01\x02 \x1b[31mMai\x7f\x85"
    rows[0]["name"] = "Glocke\x07 GmbH"
    testbank.bank.accounts[0].product = "Giro\x1b[1mkonto"
    testbank.bank.accounts[0].name = "Max\x00 Mustermann"
    done = sync_with_tan(logged_in, fints_bank(logged_in, testbank))
    assert done["status"] == "done", done

    listed = logged_in.get("/api/transactions", params={"q": "Glocke"}).json()
    assert [(tx["counterparty"], tx["purpose"]) for tx in listed] == [("Glocke GmbH", "Miete [31mMai")]
    stored = db.scalar(select(Transaction).where(Transaction.counterparty == "Glocke GmbH"))
    assert stored.search_text == "glocke gmbh\nmiete [31mmai\n" + rows[0]["iban"].casefold()
    giro = db.scalar(select(Account).where(Account.iban == testbank.bank.accounts[0].iban))
    assert (giro.label, giro.holder_name) == ("Giro[1mkonto", "Max Mustermann")


def test_a_busy_database_makes_the_sync_wait_instead_of_failing(short_busy_wait, logged_in, db, testbank,
                                                                  database_url, monkeypatch):
    from sqlalchemy import create_engine, text

    from app.core import busy_retry

    waits = []
    waited_twice = threading.Event()

    def pause(seconds):
        waits.append(seconds)
        if len(waits) >= 2:
            waited_twice.set()

    monkeypatch.setattr(busy_retry, "pause", pause)
    bank_id = fints_bank(logged_in, testbank)
    assert logged_in.post(f"/api/banks/{bank_id}/sync").status_code == 200
    assert wait_for(logged_in, bank_id, ("tan_required", "done", "error"))["status"] == "tan_required"

    # another writer holds the database while the job stores what the bank sent
    engine = create_engine(database_url)
    holder = engine.connect()
    if engine.dialect.name == "sqlite":
        holder.exec_driver_sql("BEGIN IMMEDIATE")
    else:
        holder.execute(text("LOCK TABLE accounts, transactions, fints_states IN EXCLUSIVE MODE"))
    try:
        assert logged_in.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": TAN}).status_code == 200
        assert waited_twice.wait(timeout=60), "the job did not wait for the database"
        status = logged_in.get(f"/api/banks/{bank_id}/sync/status").json()
        assert status["status"] not in ("done", "error"), status
    finally:
        holder.rollback()
        holder.close()
        engine.dispose()
    done = wait_for(logged_in, bank_id)
    assert done["status"] == "done", done
    assert done["new_transactions"] == 80
    assert db.scalar(select(func.count()).select_from(Transaction)) == 80


def test_bank_module_warnings_reach_the_service_log_without_the_pin(logged_in, testbank, tmp_path):
    testbank.bank.behaviour.redirect_to = "https://bank.example/fints"
    bank_id = fints_bank(logged_in, testbank, pin="geheim-4711")
    assert logged_in.post(f"/api/banks/{bank_id}/sync").status_code == 200
    assert wait_for(logged_in, bank_id)["status"] == "error"
    log = (tmp_path / "data" / "backend.log").read_text()
    assert "WARNING app.banking.fints.transport: FinTS server" in log and "answered with redirect 302" in log
    assert "geheim-4711" not in log


def test_deleting_the_connection_cancels_its_waiting_sync(app, logged_in, testbank):
    bank_id = fints_bank(logged_in, testbank)
    assert logged_in.post(f"/api/banks/{bank_id}/sync").status_code == 200
    assert wait_for(logged_in, bank_id, ("tan_required",))["status"] == "tan_required"
    assert logged_in.delete(f"/api/banks/{bank_id}").status_code == 200
    status = job_manager(app).status("sync", bank_id)
    assert status.cancelled and status.message == "Der Bank-Zugang wurde gelöscht."
