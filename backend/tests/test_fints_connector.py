"""The FinTS connector against the local FinTS test bank (real HTTPS, real
messages both ways): dialog paths, statements, transfers with payee
verification, standing orders, transport rules and secrecy of PIN and TAN."""

from __future__ import annotations

import logging
import time
from dataclasses import replace
from datetime import date, timedelta
from decimal import Decimal

import pytest

from app.banking.connector import (
    BankError,
    Cancelled,
    ConnectionInfo,
    Done,
    Failed,
    PayeeConfirmationRequired,
    StandingOrder,
    TanRequired,
    TransferOrder,
    connector_for,
)
from app.banking.fints.connector import FintsConnector
from app.banking.fints.settings import FintsSettings, load_fints_settings
from app.banking.fints.state import MemoryStateStore, StateStore
from app.banking.fints.transport import check_server_url
from app.demo_bank import bank as testbank
from tests.fints_bank.fixture import fints_bank, fints_bank_server  # noqa: F401

RECIPIENT_IBAN = "DE02100100100006820101"


def make_connector(tb, *, kind="python", tan_method=None, pin=None, store=None, settings=None, today=None):
    info = ConnectionInfo(id=1, kind="fints", name="Testbank", blz=testbank.BLZ, url=tb.url, login=testbank.USER,
                          tan_method=tan_method, connector_kind=kind)
    return FintsConnector(info, pin or testbank.PIN, settings=settings or load_fints_settings(),
                          state_store=store or MemoryStateStore(), sleep=lambda s: None,
                          **({"today": today} if today else {}))


def drive(op, *, tan=None, confirm=True, tb=None):
    """Runs an operation to its end like a job would; returns (final step, steps seen)."""
    steps = [op.start()]
    while True:
        step = steps[-1]
        if isinstance(step, TanRequired):
            steps.append(op.poll() if step.decoupled else op.submit_tan(tan or (tb.bank.tan if tb else "")))
        elif isinstance(step, PayeeConfirmationRequired):
            steps.append(op.confirm_payee(confirm))
        else:
            return step, steps


def session(tb, **kwargs):
    connector = make_connector(tb, **kwargs)
    final, _ = drive(connector.open_session(), tb=tb)
    assert isinstance(final, Done), final
    return connector


def sent(tb) -> list[list[str]]:
    return tb.bank.log


# --- dialog paths -------------------------------------------------------------------------

def test_login_with_typed_tan_then_accounts_and_balances(fints_bank):
    connector = make_connector(fints_bank)
    final, steps = drive(connector.open_session(), tb=fints_bank)
    assert isinstance(final, Done)
    challenge = steps[0]
    assert isinstance(challenge, TanRequired) and not challenge.decoupled and challenge.kind == "login_tan"
    accounts, _ = drive(connector.accounts(), tb=fints_bank)
    assert [a.iban for a in accounts.value] == [a.iban for a in fints_bank.bank.accounts]
    assert accounts.value[0].owner_name == "Max Mustermann" and accounts.value[0].product_name == "Girokonto"
    balances, _ = drive(connector.balances(accounts.value), tb=fints_bank)
    assert [b.amount for b in balances.value] == [Decimal("2450.17"), Decimal("10000.00")]
    assert balances.value[0].available == Decimal("2950.17")
    connector.close()
    # sync dialog (system id), its end, the SCA dialog start, the TAN, orders, the end
    assert sent(fints_bank)[0] == ["HKIDN", "HKVVB", "HKSYN"]
    assert sent(fints_bank)[2] == ["HKIDN", "HKVVB", "HKTAN"] and sent(fints_bank)[-1] == ["HKEND"]
    assert fints_bank.bank.dialogs == {}


def test_bank_with_tan_parameters_version_6_gets_hktan_version_6(fints_bank):
    fints_bank.behaviour.tan_version = 6
    connector = session(fints_bank)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    assert isinstance(drive(connector.transfer(order(account)), tb=fints_bank)[0], Done)
    tan_segments = {v for v in fints_bank.bank.versions if v.startswith("HKTAN")}
    assert tan_segments == {"HKTAN6"} and len(fints_bank.received_orders) == 1


def test_decoupled_approval_is_polled_until_the_bank_reports_it(fints_bank):
    fints_bank.behaviour.tan = "decoupled"
    fints_bank.behaviour.pending_polls = 3
    fints_bank.behaviour.wait_seconds = 2
    connector = make_connector(fints_bank)
    final, steps = drive(connector.open_session(), tb=fints_bank)
    assert isinstance(final, Done)
    waits = [s for s in steps if isinstance(s, TanRequired)]
    assert len(waits) == 4 and all(w.decoupled and w.kind == "login_tan" for w in waits)
    assert waits[0].poll_after == 2.0  # the bank's first wait from its TAN parameters
    assert sum(1 for m in sent(fints_bank) if m == ["HKTAN"]) == 4
    assert any(e.step.startswith("⏳") for e in connector.protocol.entries)


def test_decoupled_approval_gives_up_after_the_banks_maximum(fints_bank):
    fints_bank.behaviour.tan = "decoupled"
    fints_bank.behaviour.pending_polls = 1000
    connector = make_connector(fints_bank)
    final, steps = drive(connector.open_session(), tb=fints_bank)
    assert isinstance(final, Failed) and final.code == "tan_timeout"
    assert sum(1 for s in steps if isinstance(s, TanRequired)) == 60  # HITANS: at most 60 status queries


@pytest.mark.parametrize("setup, code, words", [
    (lambda tb: setattr(tb.bank, "pin", "99999"), "wrong_pin", "PIN"),
    (lambda tb: setattr(tb.behaviour, "locked", True), "locked", "gesperrt"),
    (lambda tb: setattr(tb.behaviour, "refuse_product", True), "product_unregistered", "ZV_FINTS_PRODUCT_ID"),
])
def test_refused_login_stops_at_once_and_never_sends_the_pin_again(fints_bank, setup, code, words):
    setup(fints_bank)
    connector = make_connector(fints_bank)
    final, _ = drive(connector.open_session(), tb=fints_bank)
    assert isinstance(final, Failed) and final.code == code and words in final.message_de
    attempts = fints_bank.bank.login_attempts
    again, _ = drive(connector.open_session(), tb=fints_bank)
    assert isinstance(again, Failed)
    connector.close()
    if code != "product_unregistered":
        assert fints_bank.bank.login_attempts == attempts == 1
        assert again.code == code  # the PIN is not used again by this connector
    assert not any(m == ["HKEND"] for m in sent(fints_bank)[1:])  # no further message signed with that PIN


def test_wrong_tan_fails_and_the_dialog_is_ended(fints_bank):
    connector = make_connector(fints_bank)
    final, _ = drive(connector.open_session(), tan="000000", tb=fints_bank)
    assert isinstance(final, Failed) and final.code == "wrong_tan"
    assert sent(fints_bank)[-1] == ["HKEND"]


def test_bank_abort_9800_is_reported_and_nothing_more_is_sent(fints_bank):
    connector = session(fints_bank)
    fints_bank.behaviour.abort_orders = True
    final, _ = drive(connector.accounts(), tb=fints_bank)
    assert isinstance(final, Failed) and final.code == "dialog_aborted" and "9800" in final.message_de
    connector.close()
    assert sent(fints_bank)[-1] == ["HKSPA"]


def test_missing_product_registration_names_the_setting(fints_bank, monkeypatch):
    monkeypatch.delenv("ZV_FINTS_PRODUCT_ID")
    monkeypatch.setenv("ZV_DATA_DIR", "/nonexistent-zentavo")
    connector = make_connector(fints_bank)
    final, _ = drive(connector.open_session(), tb=fints_bank)
    assert isinstance(final, Failed) and final.code == "product_missing"
    assert "ZV_FINTS_PRODUCT_ID" in final.message_de and sent(fints_bank) == []


def test_product_registration_from_the_data_folders_settings_file(tmp_path, monkeypatch):
    monkeypatch.delenv("ZV_FINTS_PRODUCT_ID", raising=False)
    monkeypatch.delenv("ZV_FINTS_PRODUCT_VERSION", raising=False)
    monkeypatch.setenv("ZV_DATA_DIR", str(tmp_path))
    (tmp_path / "settings.json").write_text('{"fints_product_id": "ABC123", "fints_product_version": "2.5.1x"}')
    settings = load_fints_settings()
    assert settings.require_product() == ("ABC123", "2.5.1")
    monkeypatch.setenv("ZV_FINTS_PRODUCT_ID", "FROMENV")
    assert load_fints_settings().product_id == "FROMENV"


def test_stored_system_id_and_parameters_skip_the_sync_next_time(fints_bank):
    store = MemoryStateStore()
    session(fints_bank, store=store).close()
    assert store.states[1].system_id.startswith("SYS") and store.states[1].bpd_version == testbank.BPD_VERSION
    fints_bank.bank.log.clear()
    session(fints_bank, store=store).close()
    assert ["HKIDN", "HKVVB", "HKSYN"] not in sent(fints_bank)


def test_new_bank_parameters_replace_the_stored_ones(fints_bank):
    store = MemoryStateStore()
    session(fints_bank, store=store).close()
    fints_bank.bank.bpd_version = testbank.BPD_VERSION + 1
    session(fints_bank, store=store).close()
    assert store.states[1].bpd_version == testbank.BPD_VERSION + 1


def test_state_is_kept_in_the_database_per_connection(logged_in, fints_bank):
    from app.core.db import SessionLocal
    from app.banking.fints.state import FintsState

    response = logged_in.post("/api/banks", json=fints_bank.connection_fields())
    assert response.status_code in (200, 201), response.text
    bank_id = logged_in.get("/api/banks").json()[0]["id"]
    info = ConnectionInfo(id=bank_id, kind="fints", name="Testbank", blz=testbank.BLZ, url=fints_bank.url,
                          login=testbank.USER, tan_method="942", connector_kind="python")
    connector = FintsConnector(info, testbank.PIN, state_store=StateStore())
    assert isinstance(drive(connector.open_session(), tb=fints_bank)[0], Done)
    connector.close()
    with SessionLocal() as db:
        row = db.get(FintsState, bank_id)
        assert row.system_id.startswith("SYS") and row.tan_method == "942" and row.upd_version == testbank.UPD_VERSION
        assert testbank.PIN.encode() not in row.client_data
    assert logged_in.delete(f"/api/banks/{bank_id}").status_code in (200, 204)
    with SessionLocal() as db:
        assert db.get(FintsState, bank_id) is None


def test_state_of_a_connection_deleted_meanwhile_is_dropped(logged_in):
    from app.banking.fints.state import FintsState, StoredState
    from app.core.db import SessionLocal

    StateStore().save(4711, StoredState("SYS1", b"data", 1, 1, "942"))  # no such connection
    with SessionLocal() as db:
        assert db.get(FintsState, 4711) is None


def test_tan_method_not_offered_is_refused_with_the_offer(fints_bank):
    connector = make_connector(fints_bank, tan_method="921")
    final, _ = drive(connector.open_session(), tb=fints_bank)
    assert isinstance(final, Failed) and final.code == "tan_method" and "942" in final.message_de


# --- statements -----------------------------------------------------------------------------

def test_camt_statement_pages_are_assembled(fints_bank):
    fints_bank.bank.set_bookings(95)
    fints_bank.behaviour.page_size = 40
    fints_bank.behaviour.statement_tan = True
    connector = session(fints_bank)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    final, steps = drive(connector.bookings(account, date.today() - timedelta(days=120), date.today()),
                         tb=fints_bank)
    statement = final.value
    assert len(statement.bookings) == 95 and statement.source_format == "camt.052.001.08"
    assert len({b.bank_reference for b in statement.bookings}) == 95
    assert statement.closing_balance == Decimal("2450.17")
    assert sum(1 for m in sent(fints_bank) if m[0] == "HKCAZ") == 3
    assert sum(1 for s in steps if isinstance(s, TanRequired) and s.kind == "order_tan") == 3
    first = statement.bookings[0]
    assert first.counterparty == "Arbeitgeber GmbH" and first.amount > 0 and first.end_to_end_id


def test_pending_entries_come_back_marked_as_not_booked(fints_bank):
    fints_bank.bank.set_bookings(10)
    fints_bank.behaviour.pending_bookings = 2
    connector = session(fints_bank)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    statement = drive(connector.bookings(account, date.today() - timedelta(days=120), date.today()),
                      tb=fints_bank)[0].value
    pending = [b for b in statement.bookings if not b.booked]
    assert len(statement.bookings) == 12 and [b.purpose for b in pending] == ["Vorgemerkt 1", "Vorgemerkt 2"]
    assert statement.closing_balance == Decimal("2450.17")


def test_mt940_when_the_bank_offers_no_camt(fints_bank):
    fints_bank.behaviour.statements = "mt940"
    fints_bank.bank.set_bookings(30)
    fints_bank.behaviour.page_size = 20
    connector = session(fints_bank)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    final, _ = drive(connector.bookings(account, date.today() - timedelta(days=120), date.today()), tb=fints_bank)
    statement = final.value
    assert statement.source_format == "mt940" and len(statement.bookings) == 30
    assert sum(1 for m in sent(fints_bank) if m[0] == "HKKAZ") == 2
    expected = fints_bank.bank.bookings_of(account.iban)
    assert sum(b.amount for b in statement.bookings) == sum(r["amount"] for r in expected)
    assert statement.bookings[1].counterparty_iban == expected[1]["iban"]


# --- transfers and payee verification ---------------------------------------------------------

def order(account, **changes) -> TransferOrder:
    base = TransferOrder(debtor=account, debtor_name="Max Mustermann", recipient_name="Erika Mustermann",
                         recipient_iban=RECIPIENT_IBAN, amount=Decimal("12.34"), purpose="Rechnung 4711")
    return replace(base, **changes)


VOP_CASES = [
    # vop result, delivery, dialect, user asked?, confirmation sent (HKVPA)?
    ("match", "inline", "python", False, False),
    ("match", "inline", "php", False, False),
    ("close_match", "inline", "python", True, True),
    ("no_match", "inline", "php", True, True),
    ("not_possible", "inline", "python", True, True),
    ("close_match", "polled", "python", True, True),
    ("match", "polled", "php", False, True),
    ("no_match", "report", "python", True, True),
    ("match", "report", "php", False, True),
]


@pytest.mark.parametrize("vop, delivery, dialect, asked, confirmed", VOP_CASES)
def test_transfer_with_each_payee_verification_behaviour(fints_bank, vop, delivery, dialect, asked, confirmed):
    fints_bank.behaviour.vop, fints_bank.behaviour.vop_delivery = vop, delivery
    fints_bank.behaviour.vop_segment_order = dialect  # the bank accepts only this order
    fints_bank.behaviour.vop_polls = 2
    connector = session(fints_bank, kind=dialect)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    fints_bank.bank.log.clear()
    final, steps = drive(connector.transfer(order(account)), tb=fints_bank)
    assert isinstance(final, Done), final
    questions = [s for s in steps if isinstance(s, PayeeConfirmationRequired)]
    assert bool(questions) == asked
    if asked:
        expected = {"close_match": "RVMC", "no_match": "RVNM", "not_possible": "RVNA"}[vop]
        assert questions[0].result == expected
        if vop == "close_match":
            assert questions[0].close_match_name == fints_bank.behaviour.close_match_name
    first = sent(fints_bank)[0]
    assert first.index("HKVPP") == (2 if dialect == "php" else 0)
    assert any(m[0] == "HKVPA" and m[1] == "HKCCS" for m in sent(fints_bank)) == confirmed
    [received] = fints_bank.received_orders
    assert received.kind == "transfer" and received.amount == Decimal("12.34") and received.vop_confirmed == confirmed
    assert received.recipient_iban == RECIPIENT_IBAN and received.execution_date == date(1999, 1, 1)
    # the protocol says the result in German and keeps the bank's code beside it
    [result] = [e.detail for e in connector.protocol.entries if e.step == "🔍 Ergebnis der Empfänger-Prüfung"]
    assert result.splitlines()[0] == {
        "match": "Ergebnis: Name stimmt überein (RCVC)", "close_match": "Ergebnis: Name stimmt nahezu überein (RVMC)",
        "no_match": "Ergebnis: Name stimmt nicht überein (RVNM)", "not_possible": "Ergebnis: Prüfung nicht möglich (RVNA)",
    }[vop]


def test_declining_the_payee_check_sends_nothing(fints_bank):
    fints_bank.behaviour.vop = "no_match"
    connector = session(fints_bank)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    final, _ = drive(connector.transfer(order(account)), confirm=False, tb=fints_bank)
    assert isinstance(final, Cancelled)
    assert fints_bank.received_orders == [] and sent(fints_bank)[-1] == ["HKEND"]


def test_a_bank_that_accepts_one_segment_order_refuses_the_other(fints_bank):
    fints_bank.behaviour.vop_segment_order = "php"
    connector = session(fints_bank, kind="python")
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    final, _ = drive(connector.transfer(order(account)), tb=fints_bank)
    assert isinstance(final, Failed) and "abgelehnt" in final.message_de
    assert fints_bank.received_orders == []


def test_a_transfer_the_bank_does_not_acknowledge_is_not_reported_as_done(fints_bank):
    fints_bank.behaviour.confirm_orders = False
    connector = session(fints_bank)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    final, _ = drive(connector.transfer(order(account)), tb=fints_bank)
    assert isinstance(final, Failed) and final.code == "unconfirmed" and "Online-Banking" in final.message_de


def test_decoupled_transfer_approval(fints_bank):
    fints_bank.behaviour.tan = "decoupled"
    connector = session(fints_bank)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    final, steps = drive(connector.transfer(order(account)), tb=fints_bank)
    assert isinstance(final, Done)
    assert any(isinstance(s, TanRequired) and s.decoupled and s.kind == "order_tan" for s in steps)
    assert len(fints_bank.received_orders) == 1


def test_dated_transfer_within_and_outside_the_lead_time(fints_bank):
    today = date(2026, 12, 15)
    fints_bank.bank.today = lambda: today
    connector = session(fints_bank, today=lambda: today)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    too_late = drive(connector.transfer(order(account, execution_date=today + timedelta(days=400))), tb=fints_bank)[0]
    assert isinstance(too_late, Failed) and too_late.code == "lead_time" and "16.12.2026" in too_late.message_de
    assert fints_bank.received_orders == []
    connector = session(fints_bank, today=lambda: today)
    final, _ = drive(connector.transfer(order(account, execution_date=today + timedelta(days=3))), tb=fints_bank)
    assert isinstance(final, Done) and final.value.order_id
    [received] = fints_bank.received_orders
    assert received.kind == "dated_transfer" and received.execution_date == today + timedelta(days=3)
    assert any(m[:2] == ["HKVPP", "HKCSE"] for m in sent(fints_bank))


def test_cancel_while_waiting_for_the_app_sends_no_order_and_ends_the_dialog(fints_bank):
    fints_bank.behaviour.tan = "decoupled"
    fints_bank.behaviour.pending_polls = 5
    connector = session(fints_bank)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    op = connector.transfer(order(account))
    step = op.start()
    assert isinstance(step, TanRequired) and step.decoupled
    assert isinstance(op.poll(), TanRequired)
    assert isinstance(op.cancel(), Cancelled)
    assert fints_bank.received_orders == [] and sent(fints_bank)[-1] == ["HKEND"]
    assert isinstance(op.poll(), Failed)  # a cancelled operation does not go on


def test_connectors_in_parallel_threads_share_the_send_lock(fints_bank):
    import threading

    results = []

    def work():
        connector = session(fints_bank)
        results.append(drive(connector.accounts(), tb=fints_bank)[0])
        connector.close()

    threads = [threading.Thread(target=work) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert len(results) == 3 and all(isinstance(r, Done) and len(r.value) == 2 for r in results)


# --- standing orders -----------------------------------------------------------------------------

def test_standing_order_create_list_change_delete(fints_bank):
    fints_bank.behaviour.vop = "close_match"
    connector = session(fints_bank)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    assert drive(connector.standing_orders(account), tb=fints_bank)[0].value == []
    new = StandingOrder(debtor=account, debtor_name="Max Mustermann", recipient_name="Vermieter GmbH",
                        recipient_iban=RECIPIENT_IBAN, amount=Decimal("800.00"), purpose="Miete Wohnung 3",
                        first_date=date.today() + timedelta(days=10), execution_day=15,
                        last_date=date.today() + timedelta(days=400))
    created, steps = drive(connector.create_standing_order(new), tb=fints_bank)
    assert isinstance(created, Done) and created.value.order_id
    assert any(isinstance(s, PayeeConfirmationRequired) for s in steps)  # creating is verified like a transfer
    [listed] = drive(connector.standing_orders(account), tb=fints_bank)[0].value
    assert (listed.order_id, listed.amount, listed.recipient_name, listed.execution_day, listed.last_date) == (
        created.value.order_id, Decimal("800.00"), "Vermieter GmbH", 15, new.last_date)
    changed = drive(connector.change_standing_order(replace(listed, amount=Decimal("850.00"), interval=3)),
                    tb=fints_bank)[0]
    assert isinstance(changed, Done)
    [after] = drive(connector.standing_orders(account), tb=fints_bank)[0].value
    assert after.amount == Decimal("850.00") and after.interval == 3
    assert isinstance(drive(connector.delete_standing_order(after), tb=fints_bank)[0], Done)
    assert drive(connector.standing_orders(account), tb=fints_bank)[0].value == []
    assert [o.kind for o in fints_bank.received_orders] == ["standing_create", "standing_change",
                                                             "standing_delete"]


def test_standing_order_with_a_bad_turnus_is_refused_before_sending(fints_bank):
    connector = session(fints_bank)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    count = len(sent(fints_bank))
    bad = StandingOrder(debtor=account, debtor_name="Max", recipient_name="X", recipient_iban=RECIPIENT_IBAN,
                        amount=Decimal("1"), purpose="", first_date=date.today() + timedelta(days=5),
                        execution_day=31)
    final, _ = drive(connector.create_standing_order(bad), tb=fints_bank)
    assert isinstance(final, Failed) and final.code == "invalid_order" and len(sent(fints_bank)) == count + 1


# --- transport -------------------------------------------------------------------------------

@pytest.mark.parametrize("url, ok", [
    ("https://fints.example-bank.de/fints", True),
    ("http://127.0.0.1:3000/fints", True),
    ("http://127.8.9.10/fints", True),
    ("http://[::1]:3000/", True),
    ("http://localhost:3000/", True),
    ("http://fints.example-bank.de/fints", False),
    ("http://localhost.example.org/", False),
    ("http://10.0.0.1/fints", False),
    ("ftp://127.0.0.1/", False),
    ("https://user:pw@bank.example/", False),
    ("", False),
])
def test_server_address_rule(url, ok):
    if ok:
        assert check_server_url(url) == url
    else:
        with pytest.raises(BankError):
            check_server_url(url)


def test_untrusted_certificate_time_out_redirect_and_unreachable_server(fints_bank, monkeypatch):
    untrusted = FintsSettings("ZENTAVOTEST", "1.0", None, 5)
    final, _ = drive(make_connector(fints_bank, settings=untrusted).open_session(), tb=fints_bank)
    assert isinstance(final, Failed) and final.code == "tls" and "Zertifikat" in final.message_de

    fints_bank.slow_down(3)
    impatient = FintsSettings("ZENTAVOTEST", "1.0", fints_bank.ca_file, 0.3)
    final, _ = drive(make_connector(fints_bank, settings=impatient).open_session(), tb=fints_bank)
    fints_bank.slow_down(0)
    assert isinstance(final, Failed) and final.code == "timeout"
    # the message that timed out still reaches the bank once released: counted before the
    # redirect below, which must not let one through
    deadline = time.monotonic() + 60
    while fints_bank.bank.messages < 1:
        assert time.monotonic() < deadline, "the released message never reached the bank"
        time.sleep(0.02)
    received = fints_bank.bank.messages

    fints_bank.behaviour.redirect_to = "https://bank.example/fints"
    final, _ = drive(make_connector(fints_bank).open_session(), tb=fints_bank)
    fints_bank.behaviour.redirect_to = None
    assert isinstance(final, Failed) and final.code == "redirect" and fints_bank.bank.messages == received

    gone = replace(fints_bank, url="https://127.0.0.1:9/fints")
    final, _ = drive(make_connector(gone).open_session(), tb=fints_bank)
    assert isinstance(final, Failed) and final.code == "unreachable"


def test_connector_factory_builds_the_fints_connector(fints_bank):
    info = ConnectionInfo(7, "fints", "Testbank", testbank.BLZ, fints_bank.url, testbank.USER, None, None)
    connector = connector_for(info, testbank.PIN)
    assert isinstance(connector, FintsConnector) and connector.dialect == "python"
    with pytest.raises(BankError):
        connector_for(replace(info, kind="unknown"), "x")


# --- secrets --------------------------------------------------------------------------------------

def test_no_pin_or_tan_in_protocol_or_log_lines(fints_bank, caplog):
    fints_bank.bank.pin = "Geheim4711PIN"
    fints_bank.bank.tan = "T9Z8Y7X6"
    fints_bank.behaviour.vop = "close_match"
    caplog.set_level(logging.DEBUG)
    for name in ("fints", "fints.connection", "fints.dialog", "fints.client", "app", "urllib3"):
        logging.getLogger(name).setLevel(logging.DEBUG)
    connector = make_connector(fints_bank, pin="Geheim4711PIN")
    assert isinstance(drive(connector.open_session(), tan="T9Z8Y7X6")[0], Done)
    account = drive(connector.accounts())[0].value[0]
    assert isinstance(drive(connector.transfer(order(account)), tan="T9Z8Y7X6")[0], Done)
    wrong = drive(connector.transfer(order(account, amount=Decimal("1.00"))), tan="WRONG-TAN-1")[0]
    assert isinstance(wrong, Failed) and wrong.code == "wrong_tan"
    connector.close()
    texts = [e.step + " " + e.detail for e in connector.protocol.entries]
    texts += [r.getMessage() for r in caplog.records]
    assert len(connector.protocol.entries) > 10 and caplog.records
    for secret in ("Geheim4711PIN", "T9Z8Y7X6", "WRONG-TAN-1"):
        assert not [t for t in texts if secret in t], secret
    assert not [r for r in caplog.records if r.name == "fints.connection" and r.levelno < logging.WARNING]


def test_test_bank_runs_on_its_own_and_prints_its_address(monkeypatch):
    import subprocess
    import sys
    from pathlib import Path

    backend = Path(__file__).resolve().parents[1]
    proc = subprocess.Popen([sys.executable, "-m", "app.demo_bank", "--port", "0", "--tan", "decoupled",
                             "--pending-polls", "1"], cwd=backend, stdout=subprocess.PIPE, text=True)
    try:
        first = proc.stdout.readline().strip()
        assert first.startswith("ZV_FINTS_BANK_URL=http://127.0.0.1:")
        url = first.split("=", 1)[1]
        monkeypatch.setenv("ZV_FINTS_PRODUCT_ID", "ZENTAVOTEST")
        info = ConnectionInfo(1, "fints", "Testbank", testbank.BLZ, url, testbank.USER, testbank.TAN_METHOD, None)
        connector = FintsConnector(info, testbank.PIN, state_store=MemoryStateStore(), sleep=lambda s: None)
        final, steps = drive(connector.open_session())
        assert isinstance(final, Done) and any(isinstance(s, TanRequired) and s.decoupled for s in steps)
        connector.close()
    finally:
        proc.terminate()
        assert proc.wait(10) == 0


def test_test_bank_answers_an_anonymous_dialog_with_bank_parameters_only():
    from app.demo_bank.bank import Bank

    bank = Bank()
    answer = bank.handle(b"HNHBK:1:3+000000000000+300+0+1'HKIDN:2:2+280:12030000+9999999999+0+0'"
                         b"HKVVB:3:3+0+0+0+ZENTAVOTEST+1.0'HNHBS:4:1+1'")
    assert b"HIBPA:" in answer and b"HITANS:" in answer and b"HIUPD:" not in answer
    assert bank.login_attempts == 0 and b"9910" not in answer
