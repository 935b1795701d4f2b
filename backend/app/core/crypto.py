"""Secrets at rest: a key derived from the PIN (Argon2id) and AES-256-GCM.

The PIN itself is checked against a separate Argon2 hash; the key that encrypts
bank credentials is derived with its own salt, so the stored hash reveals nothing
about the key. Columns holding encrypted secrets are registered here so a PIN
change can re-encrypt all of them in one transaction.
"""

from __future__ import annotations

import json
import os
from dataclasses import asdict, dataclass

from argon2 import PasswordHasher, profiles
from argon2.exceptions import InvalidHashError, VerificationError
from argon2.low_level import Type, hash_secret_raw
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from sqlalchemy import select
from sqlalchemy.orm import Session

KEY_LEN = 32
NONCE_LEN = 12
_FORMAT_V1 = b"\x01"
_ARGON2 = profiles.RFC_9106_LOW_MEMORY
_pin_hasher = PasswordHasher.from_parameters(_ARGON2)


class SecretDecryptError(ValueError):
    """The blob does not open with this key (wrong key or damaged data)."""


# --- PIN check ------------------------------------------------------------------

def hash_pin(pin: str) -> str:
    return _pin_hasher.hash(pin)


def verify_pin(pin_hash: str, pin: str) -> bool:
    try:
        return _pin_hasher.verify(pin_hash, pin)
    except (VerificationError, InvalidHashError):
        return False


# --- key derivation ---------------------------------------------------------------

@dataclass(frozen=True)
class KdfParams:
    """Argon2id parameters, stored beside the salt so old keys stay derivable."""

    salt: str  # hex
    time_cost: int
    memory_cost: int  # KiB
    parallelism: int

    def to_json(self) -> str:
        return json.dumps(asdict(self))

    @classmethod
    def from_json(cls, text: str) -> KdfParams:
        return cls(**json.loads(text))


def new_kdf_params() -> KdfParams:
    return KdfParams(salt=os.urandom(16).hex(), time_cost=_ARGON2.time_cost,
                     memory_cost=_ARGON2.memory_cost, parallelism=_ARGON2.parallelism)


def derive_key(pin: str, params: KdfParams) -> bytes:
    return hash_secret_raw(pin.encode(), bytes.fromhex(params.salt), time_cost=params.time_cost,
                           memory_cost=params.memory_cost, parallelism=params.parallelism,
                           hash_len=KEY_LEN, type=Type.ID)


# --- AES-256-GCM ----------------------------------------------------------------------

def encrypt_secret(key: bytes, plaintext: str) -> bytes:
    """Blob layout: format byte, 12-byte random nonce, ciphertext with tag."""
    nonce = os.urandom(NONCE_LEN)
    return _FORMAT_V1 + nonce + AESGCM(bytes(key)).encrypt(nonce, plaintext.encode(), _FORMAT_V1)


def decrypt_secret(key: bytes, blob: bytes) -> str:
    if len(blob) < 1 + NONCE_LEN + 16 or blob[:1] != _FORMAT_V1:
        raise SecretDecryptError("unknown secret format")
    nonce, body = blob[1:1 + NONCE_LEN], blob[1 + NONCE_LEN:]
    try:
        return AESGCM(bytes(key)).decrypt(nonce, body, _FORMAT_V1).decode()
    except InvalidTag as exc:
        raise SecretDecryptError("secret does not open with this key") from exc


# --- registry of encrypted columns ---------------------------------------------------------

@dataclass(frozen=True)
class EncryptedColumn:
    model: type
    column: str
    counts_as_bank_access: bool


_registry: list[EncryptedColumn] = []


def register_encrypted_column(model: type, column_name: str, *, counts_as_bank_access: bool = True) -> None:
    """Declares that `model.column_name` holds blobs from encrypt_secret.

    Rows of models registered with counts_as_bank_access count towards the
    `reencrypted_banks` figure of a PIN change (bank connections); other secrets
    (the CalDAV password) are re-encrypted without being counted.
    """
    getattr(model, column_name)  # fail early on a typo
    entry = EncryptedColumn(model, column_name, counts_as_bank_access)
    if entry not in _registry:
        _registry.append(entry)


def reencrypt_all(db: Session, old_key: bytes, new_key: bytes) -> int:
    """Re-encrypts every registered column in the caller's transaction.

    Returns the number of bank-access rows touched. Raises SecretDecryptError
    (and changes nothing once the caller rolls back) if any blob does not open.
    """
    bank_rows: set[tuple[type, object]] = set()
    for entry in _registry:
        column = getattr(entry.model, entry.column)
        for row in db.scalars(select(entry.model).where(column.is_not(None))):
            blob = getattr(row, entry.column)
            setattr(row, entry.column, encrypt_secret(new_key, decrypt_secret(old_key, blob)))
            if entry.counts_as_bank_access:
                bank_rows.add((entry.model, db.identity_key(instance=row)))
    db.flush()
    return len(bank_rows)
