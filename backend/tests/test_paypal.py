"""PayPal connector against the local REST fake, driven through the sync endpoints."""

from decimal import Decimal

import pytest
from sqlalchemy import select

from app.accounts.models import Account
from app.banking.paypal import connector as paypal
from app.transactions.models import Transaction
from tests.paypal_fake import CLIENT_ID, CLIENT_SECRET, PayPalFake, paypal_time, record
from tests.sync_support import create_connection, sync

RECORDS = [
    record("1AB", "2025-06-10T08:00:00+0000", "49.90", fee="-1.29", subject="Bestellung 4711"),
    record("2CD", "2025-11-30T23:59:59+0000", "-12.00", payer="Shop GmbH", event_code="T0000"),
    record("3EF", "2026-02-27T10:00:00Z", "100.00", payer=None, subject="Spende"),
    record("4GH", "2026-02-27T11:00:00+0000", "5.00", status="P"),  # pending: not booked yet
    record("5IJ", "2026-02-28T11:00:00+0000", "7.00", status="D"),  # denied: never booked
    record("6KL", "2026-01-15T11:00:00+0000", "-3.00", currency="USD"),  # another currency
]


@pytest.fixture
def fake():
    with PayPalFake(transactions=list(RECORDS), page_size_cap=2) as server:
        yield server


@pytest.fixture
def no_waiting(monkeypatch):
    waits: list[float] = []
    monkeypatch.setattr(paypal, "sleep", waits.append)
    return waits


def paypal_bank(client, fake, secret=CLIENT_SECRET) -> int:
    return create_connection(client, name="PayPal", kind="paypal", fints_url=fake.url, login=CLIENT_ID,
                             password=secret)


def test_first_sync_creates_the_currency_account_and_stores_bookings_with_fees(logged_in, db, fake, no_waiting):
    bank_id = paypal_bank(logged_in, fake)
    status = sync(logged_in, bank_id)
    assert status["status"] == "done", status
    assert status["new_transactions"] == 4  # three payments and one fee

    account = db.scalar(select(Account).where(Account.bank_id == bank_id))
    assert (account.iban, account.label, account.currency, account.scope) == (
        "TESTMERCHANT01-EUR", "PayPal EUR", "EUR", "business")
    assert account.balance == Decimal("1234.56")
    rows = {(t.bank_reference, t.amount, t.counterparty, t.purpose, t.source)
            for t in db.scalars(select(Transaction).where(Transaction.account_id == account.id))}
    assert rows == {
        ("1AB", Decimal("49.90"), "Erika Mustermann", "Bestellung 4711", "paypal"),
        ("1AB-FEE", Decimal("-1.29"), "PayPal", "PayPal-Gebühr zu 1AB", "paypal"),
        ("2CD", Decimal("-12.00"), "Shop GmbH", None, "paypal"),
        ("3EF", Decimal("100.00"), None, "Spende", "paypal"),
    }
    # every search window stayed within PayPal's 31 days and the pages were all read
    searches = [q for m, p, q in fake.requests if p == "/v1/reporting/transactions"]
    assert all((paypal_time(q["end_date"]) - paypal_time(q["start_date"])).days < 31 for q in searches)
    assert any(q["page"] == "2" for q in searches)
    assert searches[0]["start_date"] == "2025-03-01T00:00:00Z"  # a year back on the first sync

    again = sync(logged_in, bank_id)
    assert again["status"] == "done" and again["new_transactions"] == 0
    assert db.scalar(select(Account.id).where(Account.bank_id == bank_id).offset(1)) is None


def test_a_wrong_secret_ends_the_sync_with_a_german_message(logged_in, fake):
    bank_id = paypal_bank(logged_in, fake, secret="falsch")
    status = sync(logged_in, bank_id)
    assert status["status"] == "error"
    assert "Client-ID oder Secret abgelehnt" in status["message"]
    assert "falsch" not in str(status)


def test_rate_limit_waits_as_told_and_an_expired_token_is_renewed(logged_in, db, fake, no_waiting):
    fake.rate_limited, fake.retry_after = 2, "7"
    fake.revoke_after = 1  # the token dies after the balances call
    bank_id = paypal_bank(logged_in, fake)
    status = sync(logged_in, bank_id)
    assert status["status"] == "done", status
    assert no_waiting == [7.0, 7.0]
    assert fake.tokens_issued == 2
    assert status["new_transactions"] == 4


def test_rate_limit_that_does_not_end_is_reported(logged_in, fake, no_waiting):
    fake.rate_limited = 100
    bank_id = paypal_bank(logged_in, fake)
    status = sync(logged_in, bank_id)
    assert status["status"] == "error"
    assert "drosselt" in status["message"]
    assert len(no_waiting) == paypal.MAX_RATE_LIMIT_RETRIES


def test_too_large_windows_are_halved_and_days_paypal_has_not_prepared_are_left_for_later(logged_in, fake):
    from datetime import UTC, datetime
    fake.transactions = [record(f"B{i:03d}", f"2026-01-10T{i % 24:02d}:{i % 60:02d}:00+0000", "1.00")
                         for i in range(30)] + [record("LATE", "2026-02-28T10:00:00+0000", "9.99")]
    fake.result_cap = 8
    fake.prepared_until = datetime(2026, 2, 1, tzinfo=UTC)  # the last window starts on 5 February
    status = sync(logged_in, paypal_bank(logged_in, fake))
    assert status["status"] == "done", status
    assert status["new_transactions"] == 30  # the late day comes with a later sync
    searches = [q for m, p, q in fake.requests if p == "/v1/reporting/transactions"]
    assert min(paypal_time(q["end_date"]) - paypal_time(q["start_date"]) for q in searches).days < 1
