"""CAMT upload without a chosen account: accounts and connections come from the file."""

import pytest
from sqlalchemy import update

from app.banks.models import BankConnection
from test_banks import seed_account, seed_bank
from test_camt_parser import CORPUS, IBAN, camt_document, camt_entry

pytestmark = pytest.mark.skipif(not (CORPUS / "SOURCES.md").is_file(), reason="shared CAMT corpus not present")

VR_BANK = CORPUS / "viafintech-camt_parser-053" / "valid_example.xml"  # one account, owner and bank named
VR_IBAN = "DE14740618130000033626"
TWO_ACCOUNTS = CORPUS / "newinnovations-camt053" / "example-camt053-a.xml"  # two Dutch accounts, one bank
BAD_IBAN = CORPUS / "bundesbank-via-php-financial-formats" / "11_EBICS_camt.053_Kontoauszug_mit_allen_Umsätzen.xml"


def upload(client, data: bytes, name="auszug.xml"):
    return client.post("/api/accounts/import-camt", files={"file": (name, data, "application/xml")})


def test_first_import_creates_account_and_connection_from_the_statement(logged_in):
    result = upload(logged_in, VR_BANK.read_bytes(), "valid_example.xml").json()

    assert (result["new_transactions"], result["accounts_created"], result["skipped"]) == (4, 1, [])
    [imported] = result["accounts"]
    assert (imported["iban"], imported["created"], imported["bank_name"]) == (VR_IBAN, True, "VR-Bank Rottal-Inn eG")
    [account] = logged_in.get("/api/accounts").json()
    assert (account["id"], account["holder_name"], account["currency"], account["balance"]) == (
        imported["account_id"], "Testkonto Nummer 1", "EUR", 23.06)
    [bank] = logged_in.get("/api/banks").json()
    # a connection without login: completed later under "Banken" to sync the same account
    assert (bank["blz"], bank["login"], bank["has_secret"], bank["is_demo"]) == ("74061813", None, False, False)
    assert len(logged_in.get(f"/api/transactions?account_ids={account['id']}").json()) == 4

    again = upload(logged_in, VR_BANK.read_bytes()).json()
    assert (again["accounts"][0]["account_id"], again["accounts"][0]["created"]) == (account["id"], False)
    assert (again["new_transactions"], again["accounts"][0]["duplicates_skipped"]) == (0, 4)
    assert len(logged_in.get("/api/accounts").json()) == 1
    assert len(logged_in.get("/api/banks").json()) == 1


@pytest.mark.parametrize("demo", [False, True])
def test_new_account_joins_the_users_connection_to_the_same_bank_but_never_the_demo(logged_in, db, demo):
    bank = seed_bank(db, "Meine VR-Bank")
    db.execute(update(BankConnection).where(BankConnection.id == bank.id).values(blz="74061813", is_demo=demo))
    db.commit()

    imported = upload(logged_in, VR_BANK.read_bytes()).json()["accounts"][0]
    assert (imported["bank_id"] == bank.id) is not demo
    assert len(logged_in.get("/api/banks").json()) == (2 if demo else 1)


def test_known_iban_takes_the_bookings_into_its_account(logged_in, db):
    account = seed_account(db, seed_bank(db).id, iban=VR_IBAN, label="Geschäftskonto")

    result = upload(logged_in, VR_BANK.read_bytes()).json()
    assert [(a["account_id"], a["created"], a["label"]) for a in result["accounts"]] == [
        (account.id, False, "Geschäftskonto")]
    assert len(logged_in.get("/api/accounts").json()) == 1


def test_file_with_two_accounts_creates_both_under_one_connection(logged_in):
    result = upload(logged_in, TWO_ACCOUNTS.read_bytes()).json()
    assert [(a["iban"], a["new_transactions"]) for a in result["accounts"]] == [
        ("NL14SNSB0012345678", 7), ("NL78SNSB0022446688", 4)]
    assert len({a["bank_id"] for a in result["accounts"]}) == 1
    assert [b["name"] for b in logged_in.get("/api/banks").json()] == ["SNSBNL2A"]


def test_statement_with_failing_iban_is_refused_or_skipped(logged_in):
    refused = upload(logged_in, BAD_IBAN.read_bytes())
    assert refused.status_code == 422
    assert "Die IBAN DE00IBANDESDOTATIONSKONTOS ist ungültig" in refused.json()["detail"]
    assert logged_in.get("/api/accounts").json() == [] and logged_in.get("/api/banks").json() == []

    # beside a usable statement the broken one is skipped and said
    mixed = camt_document([{"iban": "DE00123456780000000000", "entries": [camt_entry("5.00")]},
                           {"iban": IBAN, "entries": [camt_entry("7.00")]}])
    result = upload(logged_in, mixed).json()
    assert [a["iban"] for a in result["accounts"]] == [IBAN]
    assert result["skipped"] == ["Kontoauszug S0: Die IBAN DE00123456780000000000 ist ungültig "
                                 "(Prüfziffer oder Länge falsch); kein Konto angelegt."]


def test_unreadable_file_and_readonly_session_are_refused(logged_in, readonly_client):
    assert upload(readonly_client, VR_BANK.read_bytes()).status_code == 403
    broken = upload(logged_in, b"<kein xml")
    assert broken.status_code == 422 and broken.json()["detail"].startswith("CAMT-Datei nicht lesbar")
    assert logged_in.get("/api/accounts").json() == []
