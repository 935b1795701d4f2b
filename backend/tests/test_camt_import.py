"""CAMT upload into an account: mapping, duplicates, foreign IBANs, balance, all-or-nothing."""

from datetime import date

import pytest

from test_banks import seed_account, seed_bank
from test_camt_parser import BILLION_LAUGHS, IBAN, camt_document, camt_entry

OTHER_IBAN = "DE89370400440532013000"


@pytest.fixture
def account(logged_in, db):
    return seed_account(db, seed_bank(db).id, iban=IBAN, balance="50.00", balance_date=date(2024, 2, 15))


def upload(client, account_id, data: bytes, name="auszug.xml"):
    return client.post(f"/api/accounts/{account_id}/import-camt", files={"file": (name, data, "application/xml")})


def listed(client, account_id):
    return client.get(f"/api/transactions?account_ids={account_id}").json()


@pytest.mark.parametrize("version", ["02", "08"])
def test_import_maps_fields_and_takes_newer_closing_balance(logged_in, account, version):
    data = camt_document([{"iban": IBAN, "opening": ("100.00", "2024-02-29"), "closing": ("74.50", "2024-03-01"),
                           "entries": [camt_entry("-25.50", counterparty="Stadtwerke", iban="DE44500105175407324931",
                                                  purpose="Abschlag März", ref="R1", e2e="E2E-1", mandate="M-7",
                                                  value="2024-03-02")]}], version)
    response = upload(logged_in, account.id, data)
    assert response.status_code == 200, response.text
    assert response.json() == {**response.json(), "filename": "auszug.xml", "new_transactions": 1,
                               "duplicates_skipped": 0, "wrong_iban_skipped": 0, "balance_updated": True}
    [row] = listed(logged_in, account.id)
    detail = logged_in.get(f"/api/transactions/{row['id']}/detail").json()
    assert {k: detail[k] for k in ("amount", "booking_date", "value_date", "counterparty", "counterparty_iban",
                                   "purpose", "end_to_end_id", "mandate_id", "reviewed")} == {
        "amount": -25.5, "booking_date": "2024-03-01", "value_date": "2024-03-02", "counterparty": "Stadtwerke",
        "counterparty_iban": "DE44500105175407324931", "purpose": "Abschlag März", "end_to_end_id": "E2E-1",
        "mandate_id": "M-7", "reviewed": False}
    [acc] = logged_in.get("/api/accounts").json()
    assert (acc["balance"], acc["balance_date"]) == (74.5, "2024-03-01")


def test_second_import_skips_duplicates_and_keeps_equal_bookings_apart(logged_in, account):
    coffee = camt_entry("-3.50", counterparty="Café", purpose="Kartenzahlung")
    data = camt_document([{"iban": IBAN, "entries": [coffee, coffee, camt_entry("20.00", purpose="Erstattung")]}])
    first = upload(logged_in, account.id, data).json()
    assert (first["new_transactions"], first["duplicates_skipped"]) == (3, 0)
    again = upload(logged_in, account.id, data).json()
    assert (again["new_transactions"], again["duplicates_skipped"], again["balance_updated"]) == (0, 3, False)
    # a later statement repeating one coffee and adding a new booking
    later = camt_document([{"iban": IBAN, "entries": [coffee, camt_entry("-7.00", "2024-03-02", purpose="Neu")]}])
    third = upload(logged_in, account.id, later).json()
    assert (third["new_transactions"], third["duplicates_skipped"]) == (1, 1)
    assert len(listed(logged_in, account.id)) == 4


def test_statements_of_other_ibans_are_skipped(logged_in, account):
    data = camt_document([
        {"iban": OTHER_IBAN, "closing": ("999.00", "2024-03-05"), "entries": [camt_entry("1.00"), camt_entry("2.00")]},
        {"iban": IBAN, "entries": [camt_entry("3.00")]},
    ])
    result = upload(logged_in, account.id, data).json()
    assert (result["new_transactions"], result["wrong_iban_skipped"], result["balance_updated"]) == (1, 2, False)
    assert logged_in.get("/api/accounts").json()[0]["balance"] == 50.0


def test_texts_reach_the_database_unchanged_by_the_bulk_write(logged_in, account):
    # backslashes, quotes and the text form of NULL are what a bulk write could mangle
    texts = ["\\N", "C:\\Temp\\n", "O'Brien \"Bau\" GmbH", "Tab\\t Ä€"]
    data = camt_document([{"iban": IBAN, "entries": [camt_entry("-1.00", counterparty=text, purpose=text, ref=f"R{n}")
                                                      for n, text in enumerate(texts)]}])
    assert upload(logged_in, account.id, data).json()["new_transactions"] == len(texts)
    stored = sorted((row["counterparty"], row["purpose"]) for row in listed(logged_in, account.id))
    assert stored == sorted((text, text) for text in texts)
    found = logged_in.get("/api/transactions", params={"q": "o'brien \"bau"}).json()
    assert [row["purpose"] for row in found] == ["O'Brien \"Bau\" GmbH"]


def test_import_that_loses_the_race_to_another_answers_409_and_stores_nothing(logged_in, account, monkeypatch):
    data = camt_document([{"iban": IBAN, "entries": [camt_entry("-3.50", purpose="Kaffee"),
                                                      camt_entry("-9.00", purpose="Brot")]}])
    assert upload(logged_in, account.id, data).json()["new_transactions"] == 2
    # the other import committed after this one looked for stored bookings
    monkeypatch.setattr("app.new_bookings.store._existing_hashes", lambda *args: set())
    later = camt_document([{"iban": IBAN, "entries": [camt_entry("-3.50", purpose="Kaffee"),
                                                       camt_entry("-1.00", purpose="Neu")]}])
    response = upload(logged_in, account.id, later)
    assert response.status_code == 409 and "anderen Import" in response.json()["detail"]
    assert sorted(row["purpose"] for row in listed(logged_in, account.id)) == ["Brot", "Kaffee"]


@pytest.mark.parametrize("closing, opening, updated, balance", [
    (("80.00", "2024-02-10"), None, False, 50.0),                  # older than the stored balance
    (("80.00", "2024-02-15"), None, False, 50.0),                  # same day: not newer
    (("80.00", "2024-02-20"), None, True, 80.0),
    (("80.00", "2024-02-20"), ("10.00", "2024-02-19"), False, 50.0),  # bookings do not lead there
    (("99999999999999.00", "2024-02-20"), ("99999999999994.00", "2024-02-19"), False, 50.0),  # too large
])
def test_closing_balance_only_when_newer_and_consistent(logged_in, account, closing, opening, updated, balance):
    data = camt_document([{"iban": IBAN, "closing": closing, "opening": opening, "entries": [camt_entry("5.00")]}])
    result = upload(logged_in, account.id, data).json()
    assert result["balance_updated"] is updated
    assert bool(result["warnings"]) is (opening is not None)
    assert logged_in.get("/api/accounts").json()[0]["balance"] == balance


@pytest.mark.parametrize("day", ["9999-12-30", "0001-01-02"])
def test_bookings_at_the_ends_of_the_calendar_are_imported(logged_in, account, day):
    response = upload(logged_in, account.id, camt_document([{"iban": IBAN, "entries": [camt_entry("1.00", day)]}]))
    assert response.status_code == 200 and response.json()["new_transactions"] == 1
    assert [row["booking_date"] for row in listed(logged_in, account.id)] == [day]


def test_pending_entries_are_not_imported(logged_in, account):
    data = camt_document([{"iban": IBAN, "entries": [camt_entry("1.00"), camt_entry("2.00", status="PDNG")]}])
    result = upload(logged_in, account.id, data).json()
    assert (result["new_transactions"], result["pending_skipped"]) == (1, 1)


GOOD_THEN_BROKEN = camt_document([
    {"iban": IBAN, "entries": [camt_entry("1.00")]},
    {"iban": IBAN, "entries": [camt_entry("2,00")]},
])


@pytest.mark.parametrize("data, message", [
    (b"<Document><Stmt>", "keine gültige XML-Datei"),
    (BILLION_LAUGHS, "Sicherheitsgründen"),
    (GOOD_THEN_BROKEN, "ungültiger Betrag"),
    (camt_document([{"iban": IBAN, "entries": [camt_entry("0.005")]}]), "Bruchteile eines Cents"),
    (camt_document([{"iban": IBAN, "entries": [camt_entry("999999999999999999")]}]), "zu groß"),
    (b"", "leer"),
])
def test_broken_file_is_refused_and_imports_nothing(logged_in, account, data, message):
    response = upload(logged_in, account.id, data)
    assert response.status_code == 422
    assert message in response.json()["detail"]
    assert listed(logged_in, account.id) == []
    assert logged_in.get("/api/accounts").json()[0]["balance"] == 50.0


def test_unknown_account_and_readonly_are_refused(logged_in, readonly_client, account):
    data = camt_document([{"iban": IBAN, "entries": [camt_entry("1.00")]}])
    assert upload(logged_in, 999, data).status_code == 404
    assert upload(readonly_client, account.id, data).status_code == 403
    assert listed(logged_in, account.id) == []
