"""Categories: default set, create/change/delete, and bookings of a deleted category."""

import pytest

from app.transactions.models import Transaction
from test_banks import seed_account, seed_bank, seed_transaction

NEW = {"name": "Coworking", "direction": "out", "scope": "business", "color": "#112233", "parent_id": None}


def test_setup_seeds_german_business_and_private_categories_with_skr03(logged_in):
    categories = logged_in.get("/api/categories").json()
    by_name = {c["name"]: c for c in categories}
    assert by_name["Umsatzerlöse 19 % USt"] == {**by_name["Umsatzerlöse 19 % USt"], "direction": "in",
                                                 "scope": "business", "datev_account": "8400"}
    assert by_name["Bürobedarf"]["datev_account"] == "4930"
    assert {c["scope"] for c in categories} == {"business", "private", "both"}
    assert all(c["datev_account"] for c in categories if c["scope"] == "business")
    assert len(by_name) == len(categories)


def test_create_and_change_keep_the_skr03_account_unless_sent(logged_in):
    created = logged_in.post("/api/categories", json={**NEW, "datev_account": "4288"})
    assert created.status_code == 201
    cat = created.json()
    assert {k: cat[k] for k in NEW} == NEW and cat["datev_account"] == "4288"

    changed = logged_in.put(f"/api/categories/{cat['id']}", json={**NEW, "name": "Coworking-Space", "color": None})
    assert changed.status_code == 200
    assert (changed.json()["name"], changed.json()["color"], changed.json()["datev_account"]) == (
        "Coworking-Space", None, "4288")
    cleared = logged_in.put(f"/api/categories/{cat['id']}", json={**NEW, "datev_account": None})
    assert cleared.json()["datev_account"] is None
    assert logged_in.put("/api/categories/9999", json=NEW).status_code == 404


@pytest.mark.parametrize("change, status, message", [
    ({"name": " "}, 422, "Name"),
    ({"direction": "sideways"}, 422, "Richtung"),
    ({"scope": "family"}, 422, "Bereich"),
    ({"color": "red"}, 422, "#rrggbb"),
    ({"parent_id": 9999}, 422, "Übergeordnete"),
    ({"datev_account": "12a4"}, 422, "SKR03"),
    ({"name": "Bürobedarf", "direction": "out", "scope": "business"}, 409, "gibt es schon"),
])
def test_create_refuses_invalid_category(logged_in, change, status, message):
    response = logged_in.post("/api/categories", json={**NEW, **change})
    assert response.status_code == status and message in response.json()["detail"]


def test_delete_reopens_its_transactions_and_reports_how_many(logged_in, db):
    category_id = logged_in.post("/api/categories", json=NEW).json()["id"]
    child_id = logged_in.post("/api/categories", json={**NEW, "name": "Unterkategorie", "parent_id": category_id}).json()["id"]
    account = seed_account(db, seed_bank(db).id)
    tagged = seed_transaction(db, account.id, category_id=category_id, category_source="rule", rule_id=7, reviewed=True)
    other = seed_transaction(db, account.id, amount="-3.00", category_id=child_id, reviewed=True)

    response = logged_in.delete(f"/api/categories/{category_id}")
    assert response.status_code == 200
    assert response.json() == {"deleted": category_id, "uncategorized_transactions": 1}
    db.expire_all()
    tx = db.get(Transaction, tagged.id)
    assert (tx.category_id, tx.category_source, tx.rule_id, tx.reviewed) == (None, None, None, False)
    assert db.get(Transaction, other.id).reviewed is True
    child = next(c for c in logged_in.get("/api/categories").json() if c["id"] == child_id)
    assert child["parent_id"] is None
    assert logged_in.delete(f"/api/categories/{category_id}").status_code == 404


def test_readonly_cannot_change_categories(readonly_client):
    assert readonly_client.get("/api/categories").status_code == 200
    assert readonly_client.post("/api/categories", json=NEW).status_code == 403
