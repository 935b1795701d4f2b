"""Transfer checks, the address book with tags, and recipient suggestions (no bank involved)."""

import json
from datetime import date
from decimal import Decimal
from pathlib import Path

import pytest

from app.core.amount_input import read_amount
from app.transfers.validation import parse_amount
from test_banks import seed_account, seed_bank, seed_transaction

OWN_IBAN = "DE02120300000000202051"
OTHER_IBAN = "DE89370400440532013000"  # clock of the tests: 2026-03-01


@pytest.fixture
def account(db):
    return seed_account(db, seed_bank(db).id, iban=OWN_IBAN)


def _order(account, **change):
    return {"account_id": account.id, "recipient_iban": "de89 3704 0044 0532 0130 00", "recipient_name": "Max Muster",
            "amount": "12,50", "purpose": "Rechnung 2026-001", "scheduled_date": None, **change}


# The same table of typed amounts the page's reader is tested with.
AMOUNT_CASES = json.loads((Path(__file__).parents[2] / "web/lib/amount-cases.json").read_text(encoding="utf-8"))


@pytest.mark.parametrize("text, expected", AMOUNT_CASES["read"])
def test_typed_amounts_read_the_german_way(text, expected):
    assert str(read_amount(text)) == expected


@pytest.mark.parametrize("text, reason", AMOUNT_CASES["refused"])
def test_typed_amounts_refused_with_reason(text, reason):
    with pytest.raises(ValueError) as refused:
        read_amount(text)
    assert str(refused.value) == reason


@pytest.mark.parametrize("value, expected", [(12.5, "12.50"), (1250, "1250.00"), (Decimal("1.250"), "1.25")])
def test_json_numbers_are_exact_as_they_stand(value, expected):
    assert str(read_amount(value)) == expected


@pytest.mark.parametrize("value, message", [
    ("0", "größer als 0"), ("0,00", "größer als 0"), ("1.000.000.000", "zu groß"), (12.345, "zwei Nachkommastellen"),
    (-5, "Vorzeichen"), (None, "Betrag fehlt"),
])
def test_payment_amounts_refused_with_reason(value, message):
    with pytest.raises(ValueError, match=message):
        parse_amount(value)


def test_valid_order_answers_display_iban(logged_in, account):
    answer = logged_in.post("/api/transfer/validate", json=_order(account)).json()
    assert answer == {"valid": True, "iban_formatted": "DE89 3704 0044 0532 0130 00", "errors": []}


@pytest.mark.parametrize("change, message", [
    ({"recipient_iban": "DE89370400440532013001"}, "Prüfziffer"),
    ({"recipient_iban": ""}, "Empfänger-IBAN fehlt"),
    ({"recipient_iban": "XX89370400440532013000"}, "Länderkennzeichen"),
    ({"recipient_iban": "US12345678901234"}, "Empfänger-IBAN"),
    ({"recipient_iban": OWN_IBAN}, "Konto, von dem überwiesen wird"),
    ({"recipient_name": "  "}, "Empfänger-Name fehlt"),
    ({"recipient_name": "x" * 71}, "Empfänger-Name ist zu lang"),
    ({"recipient_name": "Max <b>"}, "Empfänger-Name enthält Zeichen"),
    ({"purpose": "p" * 141}, "Verwendungszweck ist zu lang"),
    ({"purpose": "Danke 😀"}, "Verwendungszweck enthält Zeichen"),
    ({"amount": "12,505"}, "zwei Nachkommastellen"),
    ({"scheduled_date": "2026-03-01"}, "frühestens morgen"),
    ({"scheduled_date": "2027-03-01"}, "zu weit in der Zukunft"),
    ({"account_id": 9999}, "Konto nicht gefunden"),
])
def test_invalid_orders_list_german_reasons(logged_in, account, change, message):
    answer = logged_in.post("/api/transfer/validate", json=_order(account, **change)).json()
    assert answer["valid"] is False
    assert any(message in error for error in answer["errors"]), answer["errors"]


def test_umlauts_ampersand_and_date_window_pass(logged_in, account):
    order = _order(account, recipient_name="Müller & Söhne GmbH", purpose="Miete März",
                   scheduled_date="2026-03-02")
    assert logged_in.post("/api/transfer/validate", json=order).json()["valid"] is True
    assert logged_in.post("/api/transfer/validate", json=_order(account, scheduled_date="2027-02-28")).json()["valid"]


def test_paypal_account_cannot_send_transfers(logged_in, db):
    paypal = seed_account(db, seed_bank(db, name="PayPal", kind="paypal").id, iban="paypal-jana@example.org")
    answer = logged_in.post("/api/transfer/validate", json=_order(paypal)).json()
    assert "kein FinTS-Bank-Zugang" in answer["errors"][0]


def _entry(**change):
    return {"name": "Telekom Rechnung", "recipient_name": "Telekom Deutschland GmbH",
            "recipient_iban": "DE89 3704 0044 0532 0130 00", "default_purpose": "Kundennr 123",
            "default_amount": "39,95", "category_id": None, "tags": "monatlich, fix ,, Monatlich", "notes": None,
            **change}


def test_address_book_entry_round_trip_with_tags_and_templates_view(logged_in, db):
    created = logged_in.post("/api/transfer/templates", json=_entry())
    assert created.status_code == 201
    entry_id = created.json()["id"]
    [recipient] = logged_in.get("/api/transfer/recipients").json()
    assert recipient["recipient_iban"] == "DE89370400440532013000"  # stored without blanks
    assert recipient["default_amount"] == "39.95"
    assert recipient["tags"] == ["monatlich", "fix"]
    assert recipient["last_used_at"] is None and recipient["category_name"] is None
    assert logged_in.get("/api/transfer/templates").json() == [{
        "id": entry_id, "name": "Telekom Rechnung", "recipient_name": "Telekom Deutschland GmbH",
        "recipient_iban": "DE89370400440532013000", "default_purpose": "Kundennr 123", "default_amount": "39.95"}]

    # the quick editor of the transfer form sends only five fields: tags stay
    patched = logged_in.patch(f"/api/transfer/templates/{entry_id}", json={
        "name": "Telekom", "recipient_name": "Telekom Deutschland GmbH", "recipient_iban": "DE89370400440532013000",
        "default_purpose": "", "default_amount": ""})
    assert patched.status_code == 200
    [recipient] = logged_in.get("/api/transfer/recipients").json()
    assert (recipient["name"], recipient["default_purpose"], recipient["default_amount"]) == ("Telekom", None, None)
    assert recipient["tags"] == ["monatlich", "fix"]

    assert logged_in.delete(f"/api/transfer/templates/{entry_id}").status_code == 204
    assert logged_in.get("/api/transfer/recipients").json() == []
    assert logged_in.get("/api/transfer/recipients/tags").json() == []


@pytest.mark.parametrize("change, message", [
    ({"name": " "}, "Bezeichnung fehlt"),
    ({"recipient_iban": "DE00123"}, "IBAN ungültig"),
    ({"recipient_name": "n" * 71}, "Empfänger-Name ist zu lang"),
    ({"default_amount": "abc"}, "Standard-Betrag darf nur Ziffern, Punkt und Komma enthalten"),
    ({"category_id": 99999}, "Kategorie nicht gefunden"),
    ({"tags": "x" * 51}, "zu lang"),
])
def test_address_book_refuses_bad_entries(logged_in, change, message):
    answer = logged_in.post("/api/transfer/templates", json=_entry(**change))
    assert answer.status_code == 422 and message in answer.json()["detail"]
    assert logged_in.get("/api/transfer/recipients").json() == []


def test_recipient_filters_combine_search_category_and_tag(logged_in, db):
    category_id = logged_in.get("/api/categories").json()[0]["id"]
    logged_in.post("/api/transfer/templates", json=_entry(name="Strom", recipient_name="Stadtwerke",
                                                          category_id=category_id, tags="fix", notes="Zähler 4711"))
    logged_in.post("/api/transfer/templates", json=_entry(name="Miete", recipient_name="Vermieter",
                                                          recipient_iban="DE75512108001245126199", tags="monatlich",
                                                          notes="Objekt_7, 100%"))

    def names(query=""):
        return [r["name"] for r in logged_in.get(f"/api/transfer/recipients{query}").json()]

    assert names() == ["Miete", "Strom"]
    assert names("?q=4711") == ["Strom"]  # note
    assert names("?q=5121 0800") == ["Miete"]  # IBAN typed with blanks
    assert names("?q=t_7") == ["Miete"]  # % and _ are plain characters
    assert names("?q=%25") == ["Miete"] and names("?q=_") == ["Miete"]
    assert names(f"?category_id={category_id}") == ["Strom"]
    assert names("?tag=monatlich") == ["Miete"]
    assert names(f"?q=strom&category_id={category_id}&tag=monatlich") == []
    assert logged_in.get("/api/transfer/recipients").json()[1]["category_name"]
    assert logged_in.get("/api/transfer/recipients/tags").json() == ["fix", "monatlich"]


def test_suggestions_merge_address_book_and_outgoing_bookings(logged_in, db, account):
    logged_in.post("/api/transfer/templates", json=_entry(name="Telefon", tags=None))
    for day in (1, 2, 3):
        seed_transaction(db, account.id, amount="-20.00", counterparty="Stadtwerke Köln",
                         counterparty_iban="DE75512108001245126199", booking_date=date(2026, 1, day))
    seed_transaction(db, account.id, amount="100.00", counterparty="Kunde Zahlt", counterparty_iban="DE02100100100006820101")

    def suggest(q):
        return logged_in.get("/api/transfer/recipient-suggestions", params={"q": q}).json()

    assert suggest("stadt") == [{"name": "Stadtwerke Köln", "iban": "DE75512108001245126199", "usage_count": 3}]
    assert [s["iban"] for s in suggest("")] == ["DE75512108001245126199", "DE89370400440532013000"]
    assert suggest("kunde") == []  # money received is no payee
    # letters alone are no part of an IBAN: "de" finds names only
    assert [s["name"] for s in suggest("de")] == ["Telekom Deutschland GmbH"]
    assert suggest("9999") == [] and suggest("DE75 5121")[0]["name"] == "Stadtwerke Köln"
    assert suggest("DE89 3704") == [{"name": "Telekom Deutschland GmbH", "iban": "DE89370400440532013000",
                                     "usage_count": 0}]

    # bookings added later are seen; a removed account takes its payees along
    seed_transaction(db, account.id, amount="-5.00", counterparty="Bäckerei Korn", counterparty_iban="DE02100100100006820101",
                     booking_date=date(2026, 2, 3))
    assert suggest("bäcker")[0]["usage_count"] == 1
    assert logged_in.delete(f"/api/banks/{account.bank_id}").status_code == 200
    assert suggest("bäcker") == [] and suggest("stadt") == []


def test_readonly_session_reads_but_does_not_change_the_address_book(logged_in, readonly_client):
    assert readonly_client.get("/api/transfer/recipients").status_code == 200
    assert readonly_client.post("/api/transfer/templates", json=_entry()).status_code == 403
    assert readonly_client.get("/api/transfer/history").json() == []


def test_payee_search_answers_the_most_used_matches_in_order():
    from decimal import Decimal

    from app.transfers.suggestions import _PayeeAggregate

    aggregate, rows = _PayeeAggregate(), []
    for n in range(15):  # payee n has n + 1 bookings
        rows += [(len(rows) + 1, Decimal("-1.00"), f"Firma {n}", f"DE00{n:04d}") for _ in range(n + 1)]
    aggregate.fold(rows)
    assert [p.name for _, p in aggregate.best("firma", "", 10)] == [f"Firma {n}" for n in range(14, 4, -1)]
    assert [p.name for _, p in aggregate.best("firma 1", "", 10)] == [
        "Firma 14", "Firma 13", "Firma 12", "Firma 11", "Firma 10", "Firma 1"]
    assert [iban for iban, _ in aggregate.best("", "0003", 10)] == ["DE000003"]
    assert aggregate.best("nobody", "", 10) == []
    aggregate.fold([(len(rows) + 1, Decimal("-1.00"), "Firma 0", "DE000000")] * 20)  # new bookings re-rank
    assert aggregate.best("firma", "", 1)[0][1].name == "Firma 0"
