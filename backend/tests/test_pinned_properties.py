"""Properties that stored money and stored secrets depend on across versions:
the key behind the bank PINs, the format of their blobs, the identity of a
booking, how statements are read, and that rules never touch a choice made by hand."""

from datetime import date
from decimal import Decimal

import pytest
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from sqlalchemy import select

from app.core.crypto import KdfParams, SecretDecryptError, decrypt_secret, derive_key, encrypt_secret
from app.transactions.models import Transaction
from test_banks import seed_account, seed_bank, seed_transaction
from test_camt_import import listed, upload
from test_camt_parser import IBAN, camt_document, camt_entry

# Written by this version; every later version must still read them.
KDF = KdfParams(salt="00112233445566778899aabbccddeeff", time_cost=1, memory_cost=8, parallelism=1)
KEY_OF_1234 = "b28f6e353066ae92dceb418a7072dbc549de098fb19bf049bbfcf35d1111605c"
FIXED_KEY = bytes(range(32))
BLOB_OF_BANK_PIN = "017a90f664cd60690b51133608e4aca1298a462356b72531ae68efd8065de56fbd47d734277ae5b5d444"
HASH_OF_COFFEE = "c29b602c4507aa2906611c6b0071c48805c0358db900e3883867b5108de2b2cc"


def test_the_key_comes_from_the_pin_and_its_salt_and_stays_the_same_across_versions():
    key = derive_key("1234", KDF)
    assert key.hex() == KEY_OF_1234
    assert derive_key("1235", KDF) != key and derive_key("0000", KDF) != key
    assert derive_key("1234", KdfParams(**{**KDF.__dict__, "salt": "ff" * 16})) != key
    with pytest.raises(SecretDecryptError):
        decrypt_secret(derive_key("1235", KDF), encrypt_secret(key, "Bank-PIN 4711"))


@pytest.mark.parametrize("blob, opens", [
    (bytes.fromhex(BLOB_OF_BANK_PIN), True),
    # the same layout, sealed with other associated data or none
    (b"\x01" + bytes(12) + AESGCM(FIXED_KEY).encrypt(bytes(12), b"Bank-PIN 4711", b"\x02"), False),
    (b"\x01" + bytes(12) + AESGCM(FIXED_KEY).encrypt(bytes(12), b"Bank-PIN 4711", None), False),
    (b"\x02" + bytes.fromhex(BLOB_OF_BANK_PIN)[1:], False),  # a format byte this version does not know
])
def test_stored_secret_format_is_stable(blob, opens):
    if opens:
        assert decrypt_secret(FIXED_KEY, blob) == "Bank-PIN 4711"
    else:
        with pytest.raises(SecretDecryptError):
            decrypt_secret(FIXED_KEY, blob)


@pytest.fixture
def account(logged_in, db):
    return seed_account(db, seed_bank(db).id, iban=IBAN)


def test_a_booking_is_identified_by_its_amount_too_and_its_hash_never_changes(logged_in, db, account):
    # two card payments on one day, same text, no bank reference, in two uploads
    for amount in ("-3.50", "-4.20"):
        statement = camt_document([{"iban": IBAN, "entries": [camt_entry(amount, purpose="Kartenzahlung")]}])
        assert upload(logged_in, account.id, statement).json()["new_transactions"] == 1
    assert sorted(row["amount"] for row in listed(logged_in, account.id)) == [-4.2, -3.5]
    # a changed hash would import every booking stored before a second time
    stored = db.scalar(select(Transaction.dedup_hash).where(Transaction.amount == Decimal("-3.50")))
    assert stored == HASH_OF_COFFEE


def _statement_of(account_ids: str, entries: list[dict], **balances) -> bytes:
    data = camt_document([{"iban": IBAN, "entries": entries, **balances}])
    return data.replace(f"<Acct><Id><IBAN>{IBAN}</IBAN></Id>".encode(), f"<Acct><Id>{account_ids}</Id>".encode())


@pytest.mark.parametrize("data, new, balance", [
    # an overdrawn account: both balances are debits, and the bookings lead from one to the other
    (camt_document([{"iban": IBAN, "opening": ("-100.00", "2024-02-29"), "closing": ("-125.50", "2024-03-01"),
                     "entries": [camt_entry("-25.50")]}]), 1, -125.5),
    # information only: neither booked nor pending
    (camt_document([{"iban": IBAN, "entries": [camt_entry("-7.00", status="INFO"), camt_entry("2.00")]}]), 1, 0.0),
    # named only by another account's number
    (_statement_of("<Othr><Id>0532013000</Id></Othr>", [camt_entry("5.00")]), 0, 0.0),
    (_statement_of(f"<Othr><Id>{IBAN}</Id></Othr>", [camt_entry("5.00")]), 1, 0.0),
])
def test_statements_sign_status_and_account(logged_in, account, data, new, balance):
    result = upload(logged_in, account.id, data).json()
    assert result["new_transactions"] == new and result["warnings"] == []
    assert result["wrong_iban_skipped"] == (1 - new if b"Othr" in data else 0)
    assert logged_in.get("/api/accounts").json()[0]["balance"] == balance


@pytest.mark.parametrize("operation", ["apply rule unreviewed", "apply rule all", "create and apply unreviewed",
                                       "reapply all"])
def test_rules_never_touch_a_category_chosen_by_hand(logged_in, db, account, operation):
    out = [c["id"] for c in logged_in.get("/api/categories").json() if c["direction"] == "out"]
    by_hand, by_rule = out[0], out[1]
    # chosen by hand but not yet marked as reviewed
    manual = seed_transaction(db, account.id, date(2026, 2, 1), "-9.00", counterparty="Bäckerei",
                              category_id=by_hand, category_source="manual", reviewed=False)
    open_one = seed_transaction(db, account.id, date(2026, 2, 2), "-4.00", counterparty="Bäckerei")
    rule = {"pattern": "Bäckerei", "category_id": by_rule}
    if operation == "create and apply unreviewed":
        assert logged_in.post("/api/rules?apply_to=unreviewed", json=rule).status_code == 201
    else:
        rule_id = logged_in.post("/api/rules", json=rule).json()["id"]
        path = "/api/rules/reapply-all" if operation == "reapply all" else \
            f"/api/rules/{rule_id}/apply?scope={operation.rsplit(' ', 1)[1]}"
        assert logged_in.post(path).status_code == 200
    db.expire_all()
    assert (db.get(Transaction, manual.id).category_id, db.get(Transaction, manual.id).category_source) == (
        by_hand, "manual")
    assert db.get(Transaction, open_one.id).category_id == by_rule  # the rule did run
