"""Recurring payments: the list, due dates, detection from a year of bookings, and
due dates moving on once a payment is booked."""

import random
from datetime import UTC, date, datetime, timedelta

import pytest

from hypothesis import given, strategies as st

from app.core.money import from_cents
from app.recurring.models import RecurringPayment
from app.recurring.schedule import (
    add_months, amounts_close, close_amount_bounds, normalized_name, occurrences_between,
)
from app.recurring.service import current_dues
from conftest import PIN
from test_banks import seed_account, seed_bank, seed_transaction

GIRO, SPAR = "DE02120300000000202051", "DE89370400440532013000"
LANDLORD_IBAN = "DE44500105175407324931"


def login_at(client, clock, moment: datetime):
    clock.now = moment
    assert client.post("/api/auth/login", json={"pin": PIN}).status_code == 200


def weekday_or_next_monday(day: date) -> date:
    while day.weekday() >= 5:
        day += timedelta(days=1)
    return day


@pytest.mark.parametrize("start, interval, first, last, expected", [
    (date(2026, 1, 31), 30, date(2026, 1, 1), date(2026, 4, 30), ["2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30"]),
    (date(2024, 2, 29), 365, date(2024, 1, 1), date(2026, 12, 31), ["2024-02-29", "2025-02-28", "2026-02-28"]),
    (date(2026, 1, 1), 14, date(2026, 1, 20), date(2026, 2, 15), ["2026-01-29", "2026-02-12"]),
    (date(2026, 5, 1), 90, date(2026, 1, 1), date(2026, 4, 30), []),
])
def test_occurrences_follow_the_calendar_for_whole_months(start, interval, first, last, expected):
    assert [d.isoformat() for d in occurrences_between(start, interval, first, last)] == expected


@given(st.integers(-10**9, 10**9), st.integers(-10**9, 10**9))
def test_the_bounds_of_close_amounts_let_every_close_amount_through(a_cents, b_cents):
    """The due-date catch-up asks the database only for amounts within the bounds."""
    a, b = from_cents(a_cents), from_cents(b_cents)
    low, high = close_amount_bounds(b)
    if amounts_close(a, b):
        assert low <= a <= high
    assert low == low.quantize(from_cents(1)) and high == high.quantize(from_cents(1))


def test_names_of_one_payee_normalise_alike():
    assert normalized_name("Stadtwerke München GmbH") == normalized_name("STADTWERKE MUENCHEN") == "stadtwerke muenchen"
    assert add_months(date(2026, 12, 15), 2) == date(2027, 2, 15)


@pytest.fixture
def year_of_bookings(logged_in, db, clock):
    """A year up to 30 June 2026: rent on the 1st (moved to Monday on weekends), a
    quarterly insurance, a yearly card fee, the salary, a monthly transfer to the own
    savings account, an existing subscription, supermarket noise and one-off payments."""
    login_at(logged_in, clock, datetime(2026, 6, 30, 10, 0, tzinfo=UTC))
    rent_category = next(c["id"] for c in logged_in.get("/api/categories").json()
                         if c["name"] == "Miete und Nebenkosten")
    bank = seed_bank(db)
    giro = seed_account(db, bank.id, GIRO, "Giro", scope="private")
    spar = seed_account(db, bank.id, SPAR, "Spar", scope="private")
    month_starts = [add_months(date(2025, 7, 1), n) for n in range(12)]
    for day in month_starts:
        seed_transaction(db, giro.id, weekday_or_next_monday(day), "-950.00", counterparty="Hausverwaltung Meyer",
                         counterparty_iban=LANDLORD_IBAN, category_id=rent_category)
        seed_transaction(db, giro.id, day + timedelta(days=27), "3200.00", counterparty="Arbeitgeber AG")
        seed_transaction(db, giro.id, day + timedelta(days=2), "-100.00", counterparty="Ich", counterparty_iban=SPAR)
        seed_transaction(db, spar.id, day + timedelta(days=2), "100.00", counterparty="Ich", counterparty_iban=GIRO)
        seed_transaction(db, giro.id, day + timedelta(days=9), "-12.99", counterparty="Netflix")
    for day in (date(2025, 7, 15), date(2025, 10, 15), date(2026, 1, 15), date(2026, 4, 15)):
        seed_transaction(db, giro.id, day, "-123.45", counterparty="Allianz Versicherungs-AG")
    for day in (date(2025, 3, 20), date(2026, 3, 20)):
        seed_transaction(db, giro.id, day, "-59.00", counterparty="Kartengebühr")
    rng = random.Random(7)
    day = date(2025, 7, 1)
    while day < date(2026, 6, 30):
        seed_transaction(db, giro.id, day, f"-{rng.randint(500, 12000) / 100:.2f}", counterparty="REWE Markt")
        day += timedelta(days=rng.randint(1, 4))
    seed_transaction(db, giro.id, date(2026, 2, 10), "-899.00", counterparty="Möbelhaus")
    seed_transaction(db, giro.id, date(2026, 1, 5), "-200.00", counterparty="Handwerker Klein")
    seed_transaction(db, giro.id, date(2026, 2, 19), "-200.00", counterparty="Handwerker Klein")
    assert logged_in.post("/api/transactions/detect-transfers").json() == {"paired": 12}
    assert logged_in.post("/api/recurring", json={"label": "NETFLIX", "amount": -12.99, "next_due": "2026-07-10",
                                                  "interval_days": 30}).status_code == 201
    return {"giro": giro, "rent_category": rent_category}


def test_detection_finds_the_regular_payments_and_skips_the_rest(logged_in, year_of_bookings):
    response = logged_in.post("/api/recurring/detect", params={"min_occurrences": 2})
    assert response.status_code == 200
    found = [(c["label"], c["amount"], c["next_due"], c["interval_days"], c["occurrences"])
             for c in response.json()["candidates"]]
    assert found == [
        ("Hausverwaltung Meyer", -950.0, "2026-07-01", 30, 12),
        ("Allianz Versicherungs-AG", -123.45, "2026-07-15", 90, 4),
        ("Arbeitgeber AG", 3200.0, "2026-07-28", 30, 12),
        ("Kartengebühr", -59.0, "2027-03-20", 365, 2),
    ]
    rent = response.json()["candidates"][0]
    assert rent["category_id"] == year_of_bookings["rent_category"]
    # asking for more occurrences drops the yearly fee
    stricter = logged_in.post("/api/recurring/detect", params={"min_occurrences": 3}).json()["candidates"]
    assert "Kartengebühr" not in [c["label"] for c in stricter]


def test_imported_candidates_move_on_when_their_payment_is_booked(logged_in, db, clock, year_of_bookings):
    candidates = logged_in.post("/api/recurring/detect", params={"min_occurrences": 2}).json()["candidates"]
    body = [{k: c[k] for k in ("label", "amount", "next_due", "interval_days", "category_id")} for c in candidates]
    response = logged_in.post("/api/recurring/from-detect", json=body)
    assert response.status_code == 201 and response.json() == {"created": 4}
    assert logged_in.post("/api/recurring/detect", params={"min_occurrences": 2}).json() == {"candidates": []}

    # Rent for July arrives on Thursday 2 July from the landlord's IBAN under another name,
    # 5.00 more than before; the salary comes with a very different amount and does not count.
    seed_transaction(db, year_of_bookings["giro"].id, date(2026, 7, 2), "-955.00", counterparty="HV Meyer & Sohn",
                     counterparty_iban=LANDLORD_IBAN)
    seed_transaction(db, year_of_bookings["giro"].id, date(2026, 7, 28), "9000.00", counterparty="Arbeitgeber AG")
    login_at(logged_in, clock, datetime(2026, 7, 29, 10, 0, tzinfo=UTC))
    due = {i["label"]: i["next_due"] for i in logged_in.get("/api/recurring").json()}
    assert due["Hausverwaltung Meyer"] == "2026-08-01"
    assert due["Arbeitgeber AG"] == "2026-07-28"
    assert due["Allianz Versicherungs-AG"] == "2026-07-15"  # not paid: stays overdue


def test_create_change_and_delete(logged_in):
    item = {"label": "  Fitnessstudio  ", "amount": -29.9, "next_due": "2026-03-15", "interval_days": 30}
    created = logged_in.post("/api/recurring", json=item)
    assert created.status_code == 201
    item_id = created.json()["id"]
    assert created.json() == {"id": item_id, "label": "Fitnessstudio", "amount": -29.9, "next_due": "2026-03-15",
                              "interval_days": 30, "category_id": None}
    changed = logged_in.put(f"/api/recurring/{item_id}", json={**item, "amount": -34.9, "interval_days": 14})
    assert changed.status_code == 200 and (changed.json()["amount"], changed.json()["interval_days"]) == (-34.9, 14)
    upcoming = logged_in.get("/api/recurring/upcoming", params={"days": 30}).json()
    assert [(d["next_due"], d["days_until"], d["id"]) for d in upcoming] == [
        ("2026-03-15", 14, item_id), ("2026-03-29", 28, item_id)]
    assert logged_in.delete(f"/api/recurring/{item_id}").status_code == 204
    assert logged_in.get("/api/recurring").json() == []
    assert logged_in.delete(f"/api/recurring/{item_id}").json() == {"detail": "Wiederkehrende Zahlung nicht gefunden"}


@pytest.mark.parametrize("change, status, message", [
    ({"label": "   "}, 422, "Die Bezeichnung darf nicht leer sein"),
    ({"amount": 0}, 422, "Der Betrag darf nicht 0 sein"),
    ({"amount": 1.234}, 422, "Betrag darf höchstens zwei Nachkommastellen haben"),
    ({"interval_days": 0}, 422, "Wert muss mindestens 1 sein"),
    ({"category_id": 99999}, 422, "Kategorie nicht gefunden"),
    ({"next_due": "2026-02-30"}, 422, "Datum erwartet (JJJJ-MM-TT)"),
])
def test_invalid_items_are_refused_in_german(logged_in, change, status, message):
    item = {"label": "Strom", "amount": -80, "next_due": "2026-03-15", "interval_days": 30, **change}
    response = logged_in.post("/api/recurring", json=item)
    assert response.status_code == status
    detail = response.json()["detail"]
    assert (detail if isinstance(detail, str) else detail[0]["msg"]) == message
    assert logged_in.get("/api/recurring").json() == []


# label, amount, next due date, interval, IBAN: items whose bookings overlap, so that one
# query reads bookings that pay another item or none, and the due date each gets
ITEMS_SHARING_BOOKINGS = [
    ("Stadtwerke", "-80.00", date(2026, 3, 1), 30, None, date(2026, 6, 1)),
    ("Stadtwerke", "-85.00", date(2026, 4, 1), 30, None, date(2026, 6, 1)),  # the same bookings pay both
    ("Stadtwerke", "80.00", date(2026, 3, 1), 30, None, date(2026, 3, 1)),  # a refund: no booking has its sign
    ("Vermieter", "-950.00", date(2026, 5, 1), 30, LANDLORD_IBAN, date(2026, 6, 1)),  # by IBAN, another name
    ("Vermieter", "-950.00", date(2026, 5, 1), 30, None, date(2026, 5, 1)),  # by name only: nothing booked
    ("Stadtwerke", "-80.00", date(2026, 5, 5), 7, None, date(2026, 5, 5)),  # weekly: 2 May is 3 days off
    ("Stadtwerke", "-80.00", date(2026, 5, 21), 7, None, date(2026, 5, 21)),  # paid 23 May: after today's window
    ("Stadtwerke", "1.00", date(2026, 5, 2), 30, None, date(2026, 5, 2)),  # 0.00 is close, but no receipt
    ("Stadtwerke", "-80.00", date(2026, 9, 1), 30, None, date(2026, 9, 1)),  # due far ahead: no query
    ("Gehalt", "3200.00", date(2024, 1, 28), 30, None, date(2026, 5, 28)),  # long overdue, then paid monthly
]


def test_due_dates_read_together_equal_those_read_one_by_one(logged_in, db):
    bank = seed_bank(db)
    giro = seed_account(db, bank.id, GIRO, "Giro", scope="private")
    for month in (3, 4, 5):
        seed_transaction(db, giro.id, date(2026, month, 2), "-82.00", counterparty="STADTWERKE GmbH")
    seed_transaction(db, giro.id, date(2026, 5, 2), "0.00", counterparty="Stadtwerke")
    seed_transaction(db, giro.id, date(2026, 5, 23), "-81.00", counterparty="Stadtwerke")
    seed_transaction(db, giro.id, date(2026, 5, 2), "-950.00", counterparty="HV Meyer",
                     counterparty_iban=LANDLORD_IBAN.lower())
    for n in range(28):
        seed_transaction(db, giro.id, add_months(date(2024, 1, 28), n), "3200.00", counterparty="Gehalt")
    items = []
    for label, amount, next_due, interval, iban, _ in ITEMS_SHARING_BOOKINGS:
        items.append(RecurringPayment(label=label, amount=from_cents(round(float(amount) * 100)), next_due=next_due,
                                      interval_days=interval, counterparty_iban=iban,
                                      created_at=datetime.now(UTC)))
        db.add(items[-1])
    db.commit()
    today = date(2026, 5, 20)
    together = current_dues(db, items, today)
    assert [together[item.id] for item in items] == [case[-1] for case in ITEMS_SHARING_BOOKINGS]
    assert together == {item.id: current_dues(db, [item], today)[item.id] for item in items}
