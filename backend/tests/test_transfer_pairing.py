"""Transfer detection: which bookings pair, and what pairing stores."""

from datetime import date, timedelta
from decimal import Decimal

import pytest
from sqlalchemy import select, update

from app.accounts.models import Account
from app.camt.parser import parse_camt, statements_of
from app.core.db import SessionLocal
from app.new_bookings import store
from app.new_bookings.store import numbered_hashes
from app.transactions.models import Transaction
from app.transfer_pairing.pairing import MAX_DAYS_APART, PairingCandidate, find_transfer_pairs
from test_banks import seed_account, seed_bank, seed_transaction
from test_camt_import import upload
from test_camt_parser import camt_document, camt_entry

GIRO, SPAR = "DE02120300000000202051", "DE89370400440532013000"
IBANS = {1: GIRO, 2: SPAR, 3: "DE75512108001245126199"}
DAY = date(2026, 2, 2)


def cand(id, account_id, amount, days=0, iban=None):
    return PairingCandidate(id, account_id, Decimal(amount), DAY + timedelta(days=days), iban)


@pytest.mark.parametrize("bookings, pairs", [
    # outgoing on Giro names the savings account; incoming two days later
    ([cand(1, 1, "-100.00", iban="DE89 3704 0044 0532 0130 00"), cand(2, 2, "100.00", days=2)], [(1, 2)]),
    # only the incoming side names the other account
    ([cand(1, 1, "-100.00"), cand(2, 2, "100.00", iban=GIRO.lower())], [(1, 2)]),
    ([cand(1, 1, "-100.00", iban=SPAR), cand(2, 2, "100.01")], []),  # wrong amount
    ([cand(1, 1, "-100.00", iban=SPAR), cand(2, 2, "-100.00")], []),  # same sign
    ([cand(1, 1, "-100.00", iban=SPAR), cand(2, 2, "100.00", days=10)], []),  # too far apart
    ([cand(1, 1, "-100.00", iban=SPAR), cand(2, 3, "100.00")], []),  # IBAN names another account
    ([cand(1, 1, "-100.00", iban=GIRO), cand(2, 1, "100.00")], []),  # same account
    ([cand(1, 1, "-100.00"), cand(2, 2, "100.00")], []),  # no IBAN links them
    # each booking joins one pair; the closest date wins
    ([cand(1, 1, "-100.00", iban=SPAR), cand(2, 2, "100.00", days=3), cand(3, 2, "100.00", days=1),
      cand(4, 1, "-100.00", days=1, iban=SPAR)], [(1, 3), (4, 2)]),
])
def test_find_transfer_pairs(bookings, pairs):
    assert find_transfer_pairs(bookings, IBANS) == pairs


@pytest.fixture
def accounts(logged_in, db):
    bank = seed_bank(db)
    return seed_account(db, bank.id, GIRO, "Giro"), seed_account(db, bank.id, SPAR, "Spar", scope="private")


def stored(db, tx):
    db.expire_all()
    row = db.get(Transaction, tx.id)
    return row.related_tx_id, row.category_id, row.category_source, row.reviewed


def test_detect_links_both_sides_with_transfer_category_and_never_twice(logged_in, db, accounts):
    giro, spar = accounts
    transfer = next(c["id"] for c in logged_in.get("/api/categories").json() if c["direction"] == "both")
    rent = next(c["id"] for c in logged_in.get("/api/categories").json() if c["name"] == "Miete und Nebenkosten")
    out = seed_transaction(db, giro.id, DAY, "-250.00", counterparty="Ich", counterparty_iban=SPAR)
    into = seed_transaction(db, spar.id, DAY + timedelta(days=1), "250.00", category_id=rent,
                            category_source="manual", reviewed=True)
    response = logged_in.post("/api/transactions/detect-transfers")
    assert response.status_code == 200 and response.json() == {"paired": 1}
    assert stored(db, out) == (into.id, transfer, "transfer", True)
    assert stored(db, into) == (out.id, rent, "manual", True)  # a category set by hand stays
    # a second counter-booking of the same amount finds no partner: both are taken
    seed_transaction(db, spar.id, DAY, "250.00", counterparty="Ich")
    assert logged_in.post("/api/transactions/detect-transfers").json() == {"paired": 0}
    detail = logged_in.get(f"/api/transactions/{out.id}/detail").json()
    assert detail["related_transaction"]["account_label"] == "Spar"


def test_detection_runs_after_import(logged_in, db, accounts):
    giro, spar = accounts
    out = seed_transaction(db, giro.id, DAY, "-80.00", counterparty_iban=SPAR)
    statement = camt_document([{"iban": SPAR, "entries": [
        camt_entry("80.00", DAY.isoformat(), counterparty="Jana Beispiel", iban=GIRO, ref="U1")]}])
    assert upload(logged_in, spar.id, statement).status_code == 200
    [incoming] = db.scalars(select(Transaction).where(Transaction.account_id == spar.id))
    assert stored(db, out)[0] == incoming.id
    assert stored(db, incoming)[0] == out.id and stored(db, incoming)[2] == "transfer"


@pytest.mark.parametrize("days_apart, pairs", [(MAX_DAYS_APART, True), (MAX_DAYS_APART + 1, False)])
@pytest.mark.parametrize("partner_side", [-1, 1])  # the stored partner before or after the imported booking
def test_pairing_window_ends_on_its_last_day_on_import_and_on_detection(logged_in, db, accounts, days_apart,
                                                                         pairs, partner_side):
    giro, spar = accounts
    out = seed_transaction(db, giro.id, DAY + timedelta(days=partner_side * days_apart), "-80.00",
                           counterparty_iban=SPAR)
    statement = camt_document([{"iban": SPAR, "entries": [camt_entry("80.00", DAY.isoformat(), ref="U1")]}])
    assert upload(logged_in, spar.id, statement).status_code == 200
    assert (stored(db, out)[0] is not None) is pairs
    # the same edge for the detection over all bookings
    db.execute(update(Transaction).values(related_tx_id=None))
    db.commit()
    assert logged_in.post("/api/transactions/detect-transfers").json() == {"paired": int(pairs)}


def test_partner_linked_elsewhere_meanwhile_leaves_the_new_booking_unpaired(logged_in, db, accounts,
                                                                            monkeypatch):
    giro, spar = accounts
    out = seed_transaction(db, giro.id, DAY, "-80.00", counterparty_iban=SPAR)
    earlier = seed_transaction(db, spar.id, DAY, "80.00", counterparty="früherer Import")
    statement = camt_document([{"iban": SPAR, "entries": [camt_entry("80.00", DAY.isoformat(), ref="U2")]}])
    candidates = numbered_hashes([statements_of(parse_camt(statement))[0].entries])
    real_plan = store.plan_links_for_new

    def plan_then_link_elsewhere(*args):
        # the partner is chosen with reads; before the write, another write links it
        links = real_plan(*args)
        assert [link.partner_id for link in links] == [out.id]
        with SessionLocal() as other_db:
            other_db.get(Transaction, out.id).related_tx_id = earlier.id
            other_db.commit()
        return links

    monkeypatch.setattr(store, "plan_links_for_new", plan_then_link_elsewhere)
    assert store.store_bookings(db, db.get(Account, spar.id), candidates, "camt").new == 1
    db.commit()
    [new] = db.scalars(select(Transaction).where(Transaction.account_id == spar.id, Transaction.id != earlier.id))
    assert stored(db, new) == (None, None, None, False)  # no half link, no transfer category
    assert stored(db, out)[0] == earlier.id
