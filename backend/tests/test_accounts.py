"""Accounts: listing with exact balances, the user's changes, order within a bank."""

import pytest

from app.core.errors import ApiError
from app.accounts.service import create_account
from test_banks import seed_account, seed_bank


def test_list_shows_fields_with_exact_balance(logged_in, db):
    bank = seed_bank(db)
    seed_account(db, bank.id, iban="DE02 1203 0000 0000 2020 51", balance="1234567.89", holder_name="Jana Beispiel")
    [account] = logged_in.get("/api/accounts").json()
    assert account["iban"] == "DE02120300000000202051"
    assert account["balance"] == 1234567.89
    assert {k: account[k] for k in ("bank_id", "label", "include_in_total", "auto_sync", "scope", "sort_order")} == {
        "bank_id": bank.id, "label": "Giro", "include_in_total": True, "auto_sync": True, "scope": "business",
        "sort_order": 0}


def test_create_account_checks_iban_and_duplicates(db):
    bank = seed_bank(db)
    with pytest.raises(ApiError, match="Ungültige IBAN"):
        create_account(db, bank.id, "DE02120300000000202052", "Giro")
    seed_account(db, bank.id)
    with pytest.raises(ApiError, match="schon vorhanden"):
        create_account(db, bank.id, "DE02120300000000202051", "Nochmal")
    paypal = seed_bank(db, "PayPal", kind="paypal")
    assert create_account(db, paypal.id, "paypal-eur", "PayPal").iban == "PAYPAL-EUR"


@pytest.mark.parametrize("change", [
    {"label": "Geschäftskonto"}, {"include_in_total": False}, {"auto_sync": False}, {"scope": "private"},
])
def test_patch_changes_one_field_and_answers_the_account(logged_in, db, change):
    account = seed_account(db, seed_bank(db).id)
    response = logged_in.patch(f"/api/accounts/{account.id}", json=change)
    assert response.status_code == 200
    body = response.json()
    assert {k: body[k] for k in change} == change
    assert body["iban"] == account.iban
    assert logged_in.get("/api/accounts").json()[0] == body


@pytest.mark.parametrize("change, message", [
    ({"label": "   "}, "nicht leer"),
    ({"scope": "both"}, "Konto-Typ"),
    ({"include_in_total": None}, "wahr oder falsch"),
])
def test_patch_refuses_invalid_values(logged_in, db, change, message):
    account = seed_account(db, seed_bank(db).id)
    response = logged_in.patch(f"/api/accounts/{account.id}", json=change)
    assert response.status_code == 422 and message in response.json()["detail"]
    assert logged_in.patch("/api/accounts/999", json={"label": "x"}).status_code == 404


def test_reorder_within_one_bank(logged_in, db):
    bank, other = seed_bank(db), seed_bank(db, "Andere")
    a = seed_account(db, bank.id, iban="DE02120300000000202051", label="A")
    b = seed_account(db, bank.id, iban="DE89370400440532013000", label="B")
    foreign = seed_account(db, other.id, iban="DE02500105170137075030", label="C")
    assert logged_in.post("/api/accounts/reorder", json=[b.id, a.id]).status_code == 200
    order = {x["label"]: x["sort_order"] for x in logged_in.get("/api/accounts").json()}
    assert order["B"] < order["A"]

    for bad, message in (([a.id, foreign.id], "eines Bank-Zugangs"), ([a.id, 999], "Unbekannt"),
                         ([a.id], "alle Konten"), ([], "keine Konten"), ([a.id, a.id, b.id], "doppelt")):
        response = logged_in.post("/api/accounts/reorder", json=bad)
        assert response.status_code == 422 and message in response.json()["detail"]
    assert {x["label"]: x["sort_order"] for x in logged_in.get("/api/accounts").json()} == order


def test_readonly_can_read_accounts_but_not_change_them(readonly_client, db):
    account = seed_account(db, seed_bank(db).id)
    assert readonly_client.get("/api/accounts").status_code == 200
    assert readonly_client.patch(f"/api/accounts/{account.id}", json={"label": "x"}).status_code == 403
    assert readonly_client.post("/api/accounts/reorder", json=[account.id]).status_code == 403
