"""Rules endpoints: create and apply, manual bookings untouched, test, usage, delete, re-apply, import."""

from datetime import date

import pytest
from sqlalchemy import select

from app.transactions.models import Transaction
from test_banks import seed_account, seed_bank, seed_transaction
from test_camt_import import upload
from test_camt_parser import camt_document, camt_entry

GIRO = "DE02120300000000202051"
SPAR = "DE89370400440532013000"


def category_id(client, name):
    return next(c["id"] for c in client.get("/api/categories").json() if c["name"] == name)


@pytest.fixture
def books(logged_in, db):
    """Two accounts and bookings in every category state a rule can meet."""
    bank = seed_bank(db)
    giro, spar = seed_account(db, bank.id, GIRO, "Giro"), seed_account(db, bank.id, SPAR, "Spar")
    food, rent = category_id(logged_in, "Lebensmittel"), category_id(logged_in, "Miete und Nebenkosten")
    tx = {
        "open": seed_transaction(db, giro.id, date(2026, 2, 1), "-12.50", counterparty="REWE Markt"),
        "open_spar": seed_transaction(db, spar.id, date(2026, 2, 2), "-7.00", counterparty="rewe city"),
        "income": seed_transaction(db, giro.id, date(2026, 2, 3), "30.00", counterparty="REWE Erstattung"),
        "manual": seed_transaction(db, giro.id, date(2026, 2, 4), "-9.99", counterparty="REWE",
                                   category_id=rent, category_source="manual", reviewed=True),
        "by_rule": seed_transaction(db, giro.id, date(2026, 2, 5), "-3.00", counterparty="Rewe To Go",
                                    category_id=rent, category_source="rule", reviewed=True),
        "reviewed_open": seed_transaction(db, giro.id, date(2026, 2, 6), "-4.00", counterparty="REWE",
                                          reviewed=True),
        "other": seed_transaction(db, giro.id, date(2026, 2, 7), "-50.00", counterparty="Stadtwerke"),
    }
    return dict(client=logged_in, db=db, giro=giro.id, spar=spar.id, food=food, rent=rent, tx=tx)


def state(db, tx):
    db.expire_all()
    row = db.get(Transaction, tx.id)
    return row.category_id, row.category_source, row.rule_id, row.reviewed


def new_rule(books, apply_to="none", **fields):
    body = {"pattern": "rewe", "field": "counterparty", "category_id": books["food"], "priority": 100} | fields
    response = books["client"].post(f"/api/rules?apply_to={apply_to}", json=body)
    assert response.status_code == 201, response.text
    return response.json()


def test_create_with_unreviewed_categorises_open_bookings_only(books):
    db, tx, food = books["db"], books["tx"], books["food"]
    before = {name: state(db, t) for name, t in tx.items()}
    created = new_rule(books, "unreviewed", pattern="  rewe ")
    assert created["applied"] == 2 and created["pattern"] == "rewe" and created["account_ids"] is None
    rid = created["id"]
    assert state(db, tx["open"]) == state(db, tx["open_spar"]) == (food, "rule", rid, True)
    # money received does not fit an expense category; manual, reviewed and other bookings stay
    for name in ("income", "manual", "by_rule", "reviewed_open", "other"):
        assert state(db, tx[name]) == before[name], name
    assert books["client"].get("/api/rules").json() == [{k: v for k, v in created.items() if k != "applied"}]


def test_create_with_none_changes_nothing_and_all_overwrites_rule_categories_but_never_manual(books):
    db, tx, food, rent = books["db"], books["tx"], books["food"], books["rent"]
    assert new_rule(books, "none")["applied"] == 0
    assert state(db, tx["open"]) == (None, None, None, False)
    rid = new_rule(books, "all", priority=50, account_ids=[books["giro"]])["id"]
    assert state(db, tx["open"]) == state(db, tx["by_rule"]) == state(db, tx["reviewed_open"]) == (
        food, "rule", rid, True)
    assert state(db, tx["open_spar"]) == (None, None, None, False)  # other account
    assert state(db, tx["manual"]) == (rent, "manual", None, True)


def test_apply_respects_precedence_and_counts_changes_only(books):
    client, db, tx, food = books["client"], books["db"], books["tx"], books["food"]
    important = new_rule(books, "none", pattern="markt", priority=10, category_id=books["rent"])["id"]
    general = new_rule(books, "none")["id"]
    assert client.post(f"/api/rules/{general}/apply?scope=unreviewed").json() == {"applied": 1}
    assert state(db, tx["open"]) == (None, None, None, False)  # "markt" has precedence there
    assert state(db, tx["open_spar"])[:3] == (food, "rule", general)
    assert client.post(f"/api/rules/{important}/apply?scope=unreviewed").json() == {"applied": 1}
    assert client.post(f"/api/rules/{important}/apply?scope=unreviewed").json() == {"applied": 0}
    assert client.post(f"/api/rules/{general}/apply?scope=bogus").status_code == 422
    assert client.post("/api/rules/999/apply?scope=all").status_code == 404


def test_reapply_all_updates_changed_rows_and_leaves_manual(books):
    client, db, tx = books["client"], books["db"], books["tx"]
    new_rule(books, "none")
    new_rule(books, "none", pattern="stadtwerke", category_id=category_id(client, "Versicherungen"))
    # open, open_spar, by_rule, reviewed_open, other
    assert client.post("/api/rules/reapply-all").json() == {"updated": 5}
    assert client.post("/api/rules/reapply-all").json() == {"updated": 0}
    assert state(db, tx["manual"]) == (books["rent"], "manual", None, True)


def test_test_counts_matches_with_newest_sample_of_at_most_ten(books):
    client, db, giro = books["client"], books["db"], books["giro"]
    for day in range(1, 13):
        seed_transaction(db, giro, date(2026, 3, day), "-1.00", counterparty=f"Bäckerei Korn {day}")
    body = {"pattern": "BÄCKEREI", "field": "counterparty", "scope": "unreviewed", "account_ids": None}
    result = client.post("/api/rules/test", json=body).json()
    assert result["count"] == 12 and len(result["sample"]) == 10
    assert result["sample"][0] == {"id": result["sample"][0]["id"], "account_id": giro,
                                   "booking_date": "2026-03-12", "counterparty": "Bäckerei Korn 12", "amount": -1.0}
    assert client.post("/api/rules/test", json=body | {"account_ids": [books["spar"]]}).json() == {
        "count": 0, "sample": []}
    # scope all also counts categorised bookings, never manual ones
    rewe = {"pattern": "rewe", "field": "counterparty", "account_ids": None}
    assert client.post("/api/rules/test", json=rewe | {"scope": "unreviewed"}).json()["count"] == 3
    assert client.post("/api/rules/test", json=rewe | {"scope": "all"}).json()["count"] == 5
    blank = client.post("/api/rules/test", json=body | {"pattern": "   "})
    assert blank.status_code == 422 and blank.json()["detail"][0]["msg"] == "Das Muster darf nicht leer sein"


@pytest.mark.parametrize("cascade, undone", [("undo", 1), ("keep", 0)])
def test_usage_and_delete_with_undo_or_keep(books, cascade, undone):
    client, db, tx, food = books["client"], books["db"], books["tx"], books["food"]
    rid = new_rule(books, "unreviewed")["id"]
    # the user re-categorises one of the rule's bookings by hand
    client.patch(f"/api/transactions/{tx['open_spar'].id}", json={"category_id": books["rent"], "reviewed": True})
    usage = client.get(f"/api/rules/{rid}/usage").json()
    assert usage["count"] == 1 and [s["id"] for s in usage["sample"]] == [tx["open"].id]
    response = client.delete(f"/api/rules/{rid}?cascade={cascade}")
    assert response.json() == {"undone": undone}
    expected = (None, None, None, False) if cascade == "undo" else (food, "rule", None, True)
    assert state(db, tx["open"]) == expected
    assert state(db, tx["open_spar"]) == (books["rent"], "manual", None, True)
    assert client.get("/api/rules").json() == []
    assert client.get(f"/api/rules/{rid}/usage").status_code == 404


def test_update_and_refusals_in_german(books):
    client = books["client"]
    rid = new_rule(books)["id"]
    body = {"pattern": "DE02 1203", "field": "iban", "category_id": books["rent"], "priority": 5,
            "account_ids": [books["spar"], books["spar"]]}
    assert client.put(f"/api/rules/{rid}", json=body).json() == body | {"id": rid, "pattern": "DE02 1203",
                                                                         "account_ids": [books["spar"]]}
    for change, message in [({"category_id": 9999}, "Kategorie nicht gefunden"),
                            ({"account_ids": [9999]}, "Konto nicht gefunden: #9999")]:
        response = client.put(f"/api/rules/{rid}", json=body | change)
        assert response.status_code == 422 and response.json()["detail"] == message
    assert client.put("/api/rules/999", json=body).status_code == 404
    assert client.post("/api/rules", json=body | {"field": "name"}).status_code == 422


def test_rule_of_a_deleted_category_stays_but_categorises_nothing(books):
    client = books["client"]
    created = client.post("/api/categories", json={"name": "Snacks", "direction": "out", "scope": "both"}).json()
    rid = new_rule(books, category_id=created["id"])["id"]
    assert client.delete(f"/api/categories/{created['id']}").status_code == 200
    assert client.get("/api/rules").json()[0]["category_id"] is None
    assert client.post("/api/rules/reapply-all").json() == {"updated": 0}
    assert client.post(f"/api/rules/{rid}/apply?scope=all").status_code == 409


def test_readonly_session_may_test_but_not_change(books, readonly_client):
    rid = new_rule(books)["id"]
    body = {"pattern": "rewe", "field": "counterparty", "category_id": books["food"]}
    assert readonly_client.get("/api/rules").status_code == 200
    assert readonly_client.post("/api/rules/test", json=body).json()["count"] == 3
    for method, path in [("post", "/api/rules"), ("put", f"/api/rules/{rid}"), ("delete", f"/api/rules/{rid}"),
                         ("post", f"/api/rules/{rid}/apply?scope=all"), ("post", "/api/rules/reapply-all")]:
        response = getattr(readonly_client, method)(path, **({"json": body} if method != "delete" else {}))
        assert response.status_code == 403, path


def test_rules_run_on_imported_bookings(books):
    client, db, food = books["client"], books["db"], books["food"]
    rid = new_rule(books, "none", pattern="edeka")["id"]
    statement = camt_document([{"iban": GIRO, "entries": [
        camt_entry("-21.40", "2026-02-10", counterparty="EDEKA Center", purpose="Einkauf", ref="R1"),
        camt_entry("-5.00", "2026-02-11", counterparty="Kiosk", ref="R2"),
    ]}])
    response = upload(client, books["giro"], statement)
    assert response.status_code == 200 and response.json()["new_transactions"] == 2
    imported = {t.counterparty: t for t in db.scalars(select(Transaction).where(Transaction.source == "camt"))}
    assert (imported["EDEKA Center"].category_id, imported["EDEKA Center"].category_source,
            imported["EDEKA Center"].rule_id, imported["EDEKA Center"].reviewed) == (food, "rule", rid, True)
    assert (imported["Kiosk"].category_id, imported["Kiosk"].reviewed) == (None, False)
