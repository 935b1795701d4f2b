"""Transactions: list filters and limit, the user's review, the detail record, the open count."""

from datetime import date

import pytest

from test_banks import seed_account, seed_bank, seed_transaction


@pytest.fixture
def bookings(logged_in, db):
    """Two accounts with five bookings; answers ids by name."""
    bank = seed_bank(db, "Hausbank")
    giro = seed_account(db, bank.id, label="Giro", holder_name="Jana Beispiel")
    spar = seed_account(db, bank.id, iban="DE89370400440532013000", label="Spar")
    office = next(c for c in logged_in.get("/api/categories").json() if c["name"] == "Bürobedarf")
    t = {
        "mueller": seed_transaction(db, giro.id, date(2026, 1, 5), "-19.99", counterparty="Bäckerei MÜLLER",
                                    purpose="Brötchen", counterparty_iban="DE44500105175407324931"),
        "office": seed_transaction(db, giro.id, date(2026, 2, 10), "-45.00", counterparty="Papier 100%",
                                   purpose="Druckerpapier", category_id=office["id"], category_source="rule",
                                   reviewed=True),
        "salary": seed_transaction(db, giro.id, date(2026, 2, 28), "3100.00", counterparty="Arbeitgeber GmbH",
                                   purpose="Gehalt Februar", end_to_end_id="E2E-77", mandate_id=None,
                                   fints_id="F-1", reviewed=True),
        "saving": seed_transaction(db, spar.id, date(2026, 2, 28), "500.00", counterparty="Jana Beispiel",
                                   purpose="Sparrate_Februar"),
        "old": seed_transaction(db, spar.id, date(2021, 3, 1), "1.00", counterparty=None, purpose=None),
    }
    ids = {name: tx.id for name, tx in t.items()}
    return {"ids": ids, "giro": giro.id, "spar": spar.id, "office": office["id"]}


def names(response, ids):
    by_id = {v: k for k, v in ids.items()}
    assert response.status_code == 200, response.text
    return [by_id[row["id"]] for row in response.json()]


@pytest.mark.parametrize("query, expected", [
    ("", ["saving", "salary", "office", "mueller", "old"]),
    ("reviewed=false", ["saving", "mueller", "old"]),
    ("reviewed=true", ["salary", "office"]),
    ("q=m%C3%BCller", ["mueller"]),                 # case-insensitive beyond ASCII
    ("q=de44500105", ["mueller"]),                  # over the counterparty IBAN
    ("q=%20GEHALT%20", ["salary"]),                 # over the purpose, trimmed
    ("q=100%25", ["office"]),                       # % is a literal character
    ("q=rate_f", ["saving"]),                       # _ too
    ("q=_", ["saving"]),
    ("date_from=2026-02-28", ["saving", "salary"]),
    ("account_ids=GIRO", ["salary", "office", "mueller"]),
    ("account_ids=GIRO&account_ids=SPAR", ["saving", "salary", "office", "mueller", "old"]),
    ("category_id=OFFICE", ["office"]),
    ("reviewed=false&date_from=2026-01-01&account_ids=GIRO&q=br", ["mueller"]),
    ("limit=2", ["saving", "salary"]),
    ("limit=100000", ["saving", "salary", "office", "mueller", "old"]),
])
def test_list_filters_newest_first(logged_in, bookings, query, expected):
    query = (query.replace("GIRO", str(bookings["giro"])).replace("SPAR", str(bookings["spar"]))
             .replace("OFFICE", str(bookings["office"])))
    assert names(logged_in.get(f"/api/transactions?{query}"), bookings["ids"]) == expected


def test_list_rows_carry_the_screen_fields(logged_in, bookings):
    row = next(r for r in logged_in.get("/api/transactions").json() if r["id"] == bookings["ids"]["office"])
    assert row == {**row, "account_id": bookings["giro"], "booking_date": "2026-02-10", "amount": -45.0,
                   "counterparty": "Papier 100%", "purpose": "Druckerpapier", "category_id": bookings["office"],
                   "related_tx_id": None, "reviewed": True}
    assert logged_in.get("/api/transactions?limit=0").status_code == 422


def test_patch_sets_manual_category_and_review(logged_in, bookings):
    tx_id = bookings["ids"]["mueller"]
    response = logged_in.patch(f"/api/transactions/{tx_id}", json={"category_id": bookings["office"], "reviewed": True})
    assert response.status_code == 200
    body = response.json()
    assert (body["id"], body["category_id"], body["category_source"], body["reviewed"]) == (
        tx_id, bookings["office"], "manual", True)

    reopened = logged_in.patch(f"/api/transactions/{tx_id}", json={"category_id": None, "reviewed": False}).json()
    assert (reopened["category_id"], reopened["category_source"], reopened["reviewed"]) == (None, None, False)

    refused = logged_in.patch(f"/api/transactions/{tx_id}", json={"category_id": 99999, "reviewed": True})
    assert refused.status_code == 422 and "Kategorie" in refused.json()["detail"]
    assert logged_in.get("/api/transactions?reviewed=false").json()[1]["id"] == tx_id  # unchanged by the refusal
    assert logged_in.patch("/api/transactions/99999", json={"reviewed": True}).status_code == 404


def test_detail_has_every_field_with_nested_records(logged_in, db, bookings):
    from app.transactions.models import Transaction

    salary = db.get(Transaction, bookings["ids"]["salary"])
    salary.related_tx_id = bookings["ids"]["saving"]
    salary.category_id = bookings["office"]
    db.commit()
    detail = logged_in.get(f"/api/transactions/{bookings['ids']['salary']}/detail").json()
    assert detail == {**detail, "amount": 3100.0, "booking_date": "2026-02-28", "value_date": "2026-02-28",
                      "counterparty": "Arbeitgeber GmbH", "purpose": "Gehalt Februar", "end_to_end_id": "E2E-77",
                      "mandate_id": None, "fints_id": "F-1", "reviewed": True, "category_source": None}
    assert detail["category"] == {"id": bookings["office"], "name": "Bürobedarf", "color": detail["category"]["color"],
                                  "datev_account": "4930"}
    assert detail["account"] == {"id": bookings["giro"], "label": "Giro", "iban": "DE02120300000000202051",
                                 "holder_name": "Jana Beispiel"}
    assert detail["bank"]["name"] == "Hausbank"
    assert detail["related_transaction"] == {"id": bookings["ids"]["saving"], "account_label": "Spar",
                                             "amount": 500.0, "booking_date": "2026-02-28"}

    plain = logged_in.get(f"/api/transactions/{bookings['ids']['old']}/detail").json()
    assert (plain["category"], plain["related_transaction"], plain["counterparty"]) == (None, None, None)
    assert logged_in.get("/api/transactions/99999/detail").status_code == 404


def test_unreviewed_count_follows_reviews(logged_in, bookings):
    assert logged_in.get("/api/transactions/stats/unreviewed").json() == {"count": 3}
    logged_in.patch(f"/api/transactions/{bookings['ids']['old']}", json={"reviewed": True})
    assert logged_in.get("/api/transactions/stats/unreviewed").json() == {"count": 2}


def test_readonly_reads_but_cannot_review(readonly_client, bookings):
    assert len(readonly_client.get("/api/transactions").json()) == 5
    response = readonly_client.patch(f"/api/transactions/{bookings['ids']['old']}", json={"reviewed": True})
    assert response.status_code == 403


def test_list_is_capped_at_2000_rows(logged_in, db):
    from datetime import UTC, datetime, timedelta
    from decimal import Decimal

    from sqlalchemy import insert

    from app.transactions.models import Transaction

    account = seed_account(db, seed_bank(db).id)
    start = date(2020, 1, 1)
    db.execute(insert(Transaction), [
        dict(account_id=account.id, booking_date=start + timedelta(days=n), amount=Decimal("1.00"), source="manual",
             dedup_hash=f"h{n}", search_text="", created_at=datetime.now(UTC)) for n in range(2001)])
    db.commit()
    default = logged_in.get("/api/transactions").json()
    assert len(default) == 2000 and default[0]["booking_date"] == str(start + timedelta(days=2000))
    assert len(logged_in.get("/api/transactions?limit=5000").json()) == 2000
