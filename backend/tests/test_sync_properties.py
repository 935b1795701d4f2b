"""What a FinTS sync stores, against what the test bank holds and was asked:
a debit balance is negative wherever it is read, the first sync reaches back a
year and leaves pending entries out, a later sync overlaps the newest stored
booking by a few days, and a re-sync of many stored bookings adds none twice."""

from __future__ import annotations

from datetime import date, timedelta
from decimal import Decimal

import pytest
from sqlalchemy import func, select

from app.banking.connector import ConnectionInfo, Done, TanRequired
from app.banking.fints.connector import FintsConnector
from app.banking.fints.state import MemoryStateStore
from app.demo_bank.bank import BLZ, PIN, TAN, TAN_METHOD, USER, Behaviour, iban_for
from app.demo_bank.server import running_bank
from app.transactions.models import Transaction
from tests.sync_support import create_connection, wait_for

TODAY = date(2026, 3, 1)  # the app's manual clock starts on this day


@pytest.fixture
def testbank(monkeypatch):
    monkeypatch.setenv("ZV_FINTS_PRODUCT_ID", "ZVTEST")
    with running_bank(tls=False, behaviour=Behaviour(bookings=10, login_sca=False, page_size=1000)) as tb:
        tb.bank.today = lambda: TODAY
        yield tb


def synced(client, tb, bank_id=None) -> tuple[int, dict]:
    if bank_id is None:
        bank_id = create_connection(client, name="Testbank", kind="fints", blz=BLZ, fints_url=tb.url, login=USER,
                                    password=PIN, tan_method=TAN_METHOD)
    assert client.post(f"/api/banks/{bank_id}/sync").status_code == 200
    done = wait_for(client, bank_id, timeout=60)
    assert done["status"] == "done", done
    return bank_id, done


def stored(db) -> int:
    return db.scalar(select(func.count()).select_from(Transaction))


def test_a_debit_balance_is_stored_negative(logged_in, testbank):
    testbank.bank.accounts[0].balance = Decimal("-1250.50")  # the bank answers HISAL with the sign D
    synced(logged_in, testbank)
    balances = {a["iban"]: a["balance"] for a in logged_in.get("/api/accounts").json()}
    assert balances[testbank.bank.accounts[0].iban] == -1250.5


def bank_statement(tb, statements: str):
    """The first account's statement as the connector reads it, logged in without a TAN."""
    tb.behaviour.statements = statements
    info = ConnectionInfo(id=1, kind="fints", name="Testbank", blz=BLZ, url=tb.url, login=USER,
                          tan_method=TAN_METHOD, connector_kind="python")
    connector = FintsConnector(info, PIN, state_store=MemoryStateStore(), sleep=lambda s: None)
    for op in (connector.open_session(), connector.accounts()):
        step = op.start()
        while isinstance(step, TanRequired):
            step = op.submit_tan(TAN)
        assert isinstance(step, Done), step
    account = step.value[0]
    step = connector.bookings(account, TODAY - timedelta(days=100), TODAY).start()
    connector.close()
    assert isinstance(step, Done), step
    return step.value


@pytest.mark.parametrize("statements", ["camt", "mt940"])
def test_a_statements_debit_closing_balance_is_negative(testbank, statements):
    giro = testbank.bank.accounts[0]
    giro.balance = Decimal("-1250.50")
    # the MT940 of the test bank closes with the sum of its bookings: make that a debit too
    testbank.bank.bookings_of(giro.iban).append({"date": TODAY, "amount": Decimal("-5000.00"), "name": "Finanzamt",
                                                 "iban": iban_for("50010517", "77"), "purpose": "Steuer",
                                                 "ref": "TAX-1"})
    expected = giro.balance if statements == "camt" else sum(r["amount"] for r in testbank.bank.bookings_of(giro.iban))
    assert expected < 0
    assert bank_statement(testbank, statements).closing_balance == expected


def test_the_first_sync_reaches_back_a_year_without_pending_entries_and_a_later_one_overlaps(logged_in, db,
                                                                                          testbank):
    testbank.behaviour.pending_bookings = 2
    bank_id, first = synced(logged_in, testbank)
    giro, savings = (a.iban for a in testbank.bank.accounts)
    assert testbank.bank.statement_requests == [(giro, TODAY - timedelta(days=365), TODAY),
                                                (savings, TODAY - timedelta(days=365), TODAY)]
    assert first["new_transactions"] == stored(db) == 20  # the bank's ten booked entries per account
    assert db.scalar(select(func.count()).select_from(Transaction).where(Transaction.purpose.like("Vorgemerkt%"))) == 0

    # a booking the bank adds late, dated before the newest one stored
    newest = max(r["date"] for r in testbank.bank.bookings_of(giro))
    testbank.bank.bookings_of(giro).append({"date": newest - timedelta(days=2), "amount": Decimal("-12.00"),
                                            "name": "Spätbucher", "iban": iban_for("50010517", "42"),
                                            "purpose": "Nachgereicht", "ref": "LATE-1"})
    testbank.bank.statement_requests.clear()
    _, again = synced(logged_in, testbank, bank_id)
    assert again["new_transactions"] == 1 and stored(db) == 21
    [(_, start, end), _] = testbank.bank.statement_requests
    assert newest - timedelta(days=7) <= start <= newest - timedelta(days=2) and end == TODAY


def test_a_resync_of_more_than_500_stored_bookings_adds_none_twice(logged_in, db, testbank):
    testbank.bank.set_bookings(600)
    testbank.behaviour.booking_days = 1  # all within the overlap, so the re-sync gets every one again
    bank_id, first = synced(logged_in, testbank)
    assert first["new_transactions"] == stored(db) == 1200
    _, again = synced(logged_in, testbank, bank_id)
    assert again["new_transactions"] == 0 and stored(db) == 1200
