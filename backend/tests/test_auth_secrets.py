"""Secrets encryption: AES-GCM blobs, re-encryption on PIN change."""

from datetime import UTC, datetime

import pytest
from sqlalchemy import select

from conftest import PIN, new_client
from app.auth.models import CaldavSettings, SecuritySettings
from app.auth.user_settings import caldav_password
from app.core.crypto import (KdfParams, SecretDecryptError, decrypt_secret, derive_key, encrypt_secret)

NEW_PIN = "5555"


def _key_for(db, pin: str) -> bytes:
    db.expire_all()
    return derive_key(pin, KdfParams.from_json(db.scalar(select(SecuritySettings)).kdf_params))


def test_encrypted_blob_opens_only_with_its_key_and_untampered():
    key, other = bytes(range(32)), bytes(32)
    blob = encrypt_secret(key, "Bank-PIN 4711")
    assert decrypt_secret(key, blob) == "Bank-PIN 4711"
    assert encrypt_secret(key, "Bank-PIN 4711") != blob  # fresh nonce each time
    with pytest.raises(SecretDecryptError):
        decrypt_secret(other, blob)
    tampered = blob[:-1] + bytes([blob[-1] ^ 1])
    with pytest.raises(SecretDecryptError):
        decrypt_secret(key, tampered)


def test_pin_change_reencrypts_secrets_and_ends_all_sessions(app, logged_in, db):
    from app.accounts import models as _accounts  # noqa: F401  (relationship target)
    from app.banks.models import BankConnection

    logged_in.put("/api/auth/caldav", json={"url": "https://dav.example/", "user": "u", "password": "dav-pw"})
    old_key = _key_for(db, PIN)
    created = datetime(2026, 1, 1, tzinfo=UTC)
    db.add_all([BankConnection(name="Testbank", kind="fints", created_at=created,
                               secret_encrypted=encrypt_secret(old_key, "fints-pin")),
                BankConnection(name="Ohne Geheimnis", kind="fints", created_at=created, secret_encrypted=None)])
    db.commit()
    other_browser = new_client(app)
    other_browser.post("/api/auth/login", json={"pin": PIN})

    response = logged_in.post("/api/auth/change-pin", json={"old_pin": PIN, "new_pin": NEW_PIN})
    assert response.status_code == 200 and response.json() == {"reencrypted_banks": 1}

    new_key = _key_for(db, NEW_PIN)
    bank = db.scalar(select(BankConnection).where(BankConnection.name == "Testbank"))
    assert decrypt_secret(new_key, bank.secret_encrypted) == "fints-pin"
    assert caldav_password(db, new_key) == "dav-pw"
    with pytest.raises(SecretDecryptError):
        decrypt_secret(old_key, bank.secret_encrypted)
    with pytest.raises(SecretDecryptError):
        caldav_password(db, old_key)

    for browser in (logged_in, other_browser):
        assert browser.get("/api/auth/me").status_code == 401
    assert logged_in.post("/api/auth/login", json={"pin": PIN}).status_code == 401
    assert logged_in.post("/api/auth/login", json={"pin": NEW_PIN}).status_code == 200


@pytest.mark.parametrize("new_pin,message", [
    ("555", "Neue PIN muss mindestens 4 Zeichen haben"),
    (PIN, "Neue PIN ist identisch zur alten"),
])
def test_pin_change_input_rules(logged_in, new_pin, message):
    response = logged_in.post("/api/auth/change-pin", json={"old_pin": PIN, "new_pin": new_pin})
    assert response.status_code == 400 and response.json() == {"detail": message}
    assert logged_in.get("/api/auth/me").status_code == 200


def test_pin_change_to_the_readonly_pin_is_refused(readonly_client, logged_in):
    from conftest import READONLY_PIN

    response = logged_in.post("/api/auth/change-pin", json={"old_pin": PIN, "new_pin": READONLY_PIN})
    assert response.status_code == 409
    assert logged_in.post("/api/auth/login", json={"pin": PIN}).status_code == 200


def test_pin_change_with_an_unreadable_secret_changes_nothing(logged_in, db):
    logged_in.put("/api/auth/caldav", json={"url": "https://dav.example/", "user": "u", "password": "dav-pw"})
    row = db.scalar(select(CaldavSettings))
    row.password_enc = encrypt_secret(bytes(32), "under another key")
    db.commit()

    response = logged_in.post("/api/auth/change-pin", json={"old_pin": PIN, "new_pin": NEW_PIN})
    assert response.status_code == 500
    assert response.json()["detail"].endswith("PIN wurde nicht geändert")
    assert logged_in.get("/api/auth/me").status_code == 200
    assert logged_in.post("/api/auth/login", json={"pin": PIN}).status_code == 200
