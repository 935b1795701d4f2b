"""Bank connections: create, validation, write-only secret, change, order, delete."""

from datetime import date
from decimal import Decimal

import pytest
from sqlalchemy import select

from app.accounts.models import Account
from app.accounts.service import create_account
from app.banks.models import BankConnection
from app.banks.schemas import BankCreate
from app.banks.service import create_bank
from app.core.crypto import KdfParams, SecretDecryptError, decrypt_secret, derive_key
from app.transactions.dedup import dedup_hash
from app.transactions.models import Transaction

VALID_BANK = {"name": "VR Bank Westküste", "kind": "fints", "blz": "21762550",
              "fints_url": "https://fints.example.de/fints", "login": "12345", "password": "geheim!",
              "tan_method": "942", "connector_kind": "python"}


def seed_bank(db, name="Testbank", kind="fints") -> BankConnection:
    bank = create_bank(db, BankCreate(name=name, kind=kind))
    db.commit()
    return bank


def seed_account(db, bank_id, iban="DE02120300000000202051", label="Giro", balance="0.00", **kw) -> Account:
    account = create_account(db, bank_id, iban, label, Decimal(balance), **kw)
    db.commit()
    return account


def seed_transaction(db, account_id, booking_date=date(2026, 2, 1), amount="-10.00", **fields) -> Transaction:
    tx = Transaction(account_id=account_id, booking_date=booking_date, value_date=booking_date,
                     amount=Decimal(amount), source="manual", created_at=_now(),
                     dedup_hash=dedup_hash(booking_date, Decimal(amount), None, None, str(fields)), **fields)
    db.add(tx)
    db.commit()
    return tx


def _now():
    from datetime import UTC, datetime
    return datetime.now(UTC)


def stored_secret_key(db, pin: str) -> bytes:
    from app.auth.models import SecuritySettings
    settings = db.scalar(select(SecuritySettings))
    db.refresh(settings)
    return derive_key(pin, KdfParams.from_json(settings.kdf_params))


def test_create_lists_without_secret_and_stores_it_encrypted(logged_in, db):
    response = logged_in.post("/api/banks", json=VALID_BANK)
    assert response.status_code == 201
    listed = logged_in.get("/api/banks").json()
    assert len(listed) == 1
    bank = listed[0]
    assert {k: bank[k] for k in ("name", "kind", "blz", "fints_url", "login", "tan_method", "connector_kind")} == {
        k: VALID_BANK[k] for k in ("name", "kind", "blz", "fints_url", "login", "tan_method", "connector_kind")}
    assert (bank["has_sca"], bank["sync_interval_minutes"], bank["sort_order"], bank["has_secret"]) == (False, None, 0, True)
    assert "geheim!" not in response.text + logged_in.get("/api/banks").text
    assert "password" not in bank and "secret_encrypted" not in bank
    blob = db.scalar(select(BankConnection.secret_encrypted))
    assert b"geheim!" not in blob
    assert decrypt_secret(stored_secret_key(db, "1234"), blob) == "geheim!"


@pytest.mark.parametrize("field, value, message", [
    ("name", "  ", "Name"),
    ("kind", "hbci", "Art"),
    ("blz", "1234567", "8 Ziffern"),
    ("blz", "1234567X", "8 Ziffern"),
    ("fints_url", "http://fints.example.de", "https://"),
    ("fints_url", "http://10.1.2.3:3000/", "https://"),
    ("fints_url", "javascript:alert(1)", "https://"),
    ("fints_url", "https://kunde:pin@fints.example.de/", "keine Zugangsdaten"),
    ("tan_method", "94a", "Zahlencode"),
    ("connector_kind", "java", "FinTS-Stack"),
    ("sync_interval_minutes", 30, "Sync-Intervall"),
])
def test_create_refuses_invalid_fields_in_german(logged_in, field, value, message):
    response = logged_in.post("/api/banks", json={**VALID_BANK, field: value})
    assert response.status_code == 422
    assert message in response.json()["detail"]
    assert logged_in.get("/api/banks").json() == []


def test_plain_http_is_taken_for_this_machine_only(logged_in):
    for url in ("http://127.0.0.1:8123/fints", "http://localhost:9000", "http://[::1]:9000/"):
        response = logged_in.post("/api/banks", json={**VALID_BANK, "fints_url": url})
        assert response.status_code == 201, url


def test_empty_optional_fields_become_null(logged_in):
    bank = logged_in.post("/api/banks", json={**VALID_BANK, "blz": "", "fints_url": "", "tan_method": " ",
                                              "connector_kind": None}).json()
    assert (bank["blz"], bank["fints_url"], bank["tan_method"], bank["connector_kind"]) == (None, None, None, "python")


def test_patch_changes_sent_fields_and_secret_only_when_given(logged_in, db):
    bank_id = logged_in.post("/api/banks", json=VALID_BANK).json()["id"]
    before = db.scalar(select(BankConnection.secret_encrypted))

    response = logged_in.patch(f"/api/banks/{bank_id}", json={"sync_interval_minutes": 1440, "password": "   "})
    assert response.status_code == 200 and response.json()["sync_interval_minutes"] == 1440
    assert response.json()["login"] == VALID_BANK["login"]
    db.expire_all()
    assert db.scalar(select(BankConnection.secret_encrypted)) == before

    assert logged_in.patch(f"/api/banks/{bank_id}", json={"password": "neu", "login": "999"}).status_code == 200
    db.expire_all()
    assert decrypt_secret(stored_secret_key(db, "1234"), db.scalar(select(BankConnection.secret_encrypted))) == "neu"

    refused = logged_in.patch(f"/api/banks/{bank_id}", json={"kind": "paypal"})
    assert refused.status_code == 422 and "nicht geändert" in refused.json()["detail"]
    assert logged_in.patch("/api/banks/999", json={"name": "x"}).status_code == 404


def test_pin_change_reencrypts_bank_secret(logged_in, db):
    logged_in.post("/api/banks", json=VALID_BANK)
    response = logged_in.post("/api/auth/change-pin", json={"old_pin": "1234", "new_pin": "5678"})
    assert response.status_code == 200 and response.json()["reencrypted_banks"] == 1
    db.expire_all()
    blob = db.scalar(select(BankConnection.secret_encrypted))
    assert decrypt_secret(stored_secret_key(db, "5678"), blob) == "geheim!"
    with pytest.raises(SecretDecryptError):
        decrypt_secret(stored_secret_key(db, "1234"), blob)


def test_reorder_takes_complete_list_only(logged_in):
    ids = [logged_in.post("/api/banks", json={**VALID_BANK, "name": f"Bank {n}"}).json()["id"] for n in range(3)]
    assert logged_in.post("/api/banks/reorder", json=[ids[2], ids[0], ids[1]]).status_code == 200
    assert [b["id"] for b in logged_in.get("/api/banks").json()] == [ids[2], ids[0], ids[1]]
    for bad, message in ([ids[0], ids[1]], "alle"), ([*ids, 99], "Unbekannt"), ([ids[0], ids[0], ids[1], ids[2]], "doppelt"):
        response = logged_in.post("/api/banks/reorder", json=bad)
        assert response.status_code == 422 and message in response.json()["detail"]
    assert [b["id"] for b in logged_in.get("/api/banks").json()] == [ids[2], ids[0], ids[1]]


def test_delete_removes_accounts_and_their_transactions(logged_in, db):
    doomed, kept = seed_bank(db, "Weg"), seed_bank(db, "Bleibt")
    gone_account = seed_account(db, doomed.id)
    kept_account = seed_account(db, kept.id, iban="DE89370400440532013000")
    gone_tx = seed_transaction(db, gone_account.id)
    kept_tx = seed_transaction(db, kept_account.id, related_tx_id=gone_tx.id)
    doomed_id = doomed.id

    response = logged_in.delete(f"/api/banks/{doomed_id}")
    assert response.status_code == 200
    assert response.json() == {"deleted": doomed_id, "accounts_deleted": 1, "transactions_deleted": 1}
    db.expire_all()
    assert [a.id for a in db.scalars(select(Account))] == [kept_account.id]
    assert [t.id for t in db.scalars(select(Transaction))] == [kept_tx.id]
    assert db.get(Transaction, kept_tx.id).related_tx_id is None
    assert logged_in.delete(f"/api/banks/{doomed_id}").status_code == 404


def test_delete_and_its_clean_up_are_one_transaction(app, db):
    from app.banks.service import delete_bank

    bank = seed_bank(db, "Weg")
    accounts = [seed_account(db, bank.id), seed_account(db, bank.id, iban="DE89370400440532013000")]
    for account in accounts:
        seed_transaction(db, account.id)
    seed_transaction(db, accounts[1].id, amount="-20.00")
    bank_id = bank.id

    removed = delete_bank(db, bank_id)
    assert (removed.accounts_deleted, removed.transactions_deleted) == (2, 3)
    db.rollback()  # the caller did not commit: nothing is half-deleted
    assert db.get(BankConnection, bank_id) is not None
    assert len(db.scalars(select(Account)).all()) == 2 and len(db.scalars(select(Transaction)).all()) == 3


def test_readonly_session_can_list_but_not_change(readonly_client, logged_in):
    bank_id = logged_in.post("/api/banks", json=VALID_BANK).json()["id"]
    listed = readonly_client.get("/api/banks")
    assert listed.status_code == 200 and "geheim" not in listed.text
    for call in (lambda: readonly_client.post("/api/banks", json=VALID_BANK),
                 lambda: readonly_client.patch(f"/api/banks/{bank_id}", json={"name": "x"}),
                 lambda: readonly_client.delete(f"/api/banks/{bank_id}"),
                 lambda: readonly_client.post("/api/banks/reorder", json=[bank_id])):
        response = call()
        assert response.status_code == 403 and "Nur-Lese" in response.json()["detail"]


def test_banking_endpoints_need_a_session(client):
    for path in ("/api/banks", "/api/accounts", "/api/categories", "/api/transactions",
                 "/api/transactions/stats/unreviewed"):
        response = client.get(path)
        assert response.status_code == 401 and response.json()["detail"]
