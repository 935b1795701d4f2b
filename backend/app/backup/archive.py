"""The backup file: the SQLite database, compressed and encrypted with a password.

Layout: the magic line, a JSON header (format version, Argon2id parameters and
salt, nonce, creation time, the schema revision) and the AES-256-GCM ciphertext
of the zlib-compressed database. The header is authenticated with the data
(associated data), so neither can be changed unnoticed; a wrong password and a
damaged file look the same: the tag does not match.
"""

from __future__ import annotations

import json
import os
import struct
import zlib
from dataclasses import dataclass

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from app.core.crypto import KdfParams, derive_key, new_kdf_params

MAGIC = b"ZENTAVO-SICHERUNG\n"
FORMAT = 1
_NONCE_LEN = 12
_MAX_HEADER = 64 * 1024
MIN_PASSWORD_LENGTH = 8


class BackupUnreadable(ValueError):
    """Not a backup file, a damaged one, or the password does not open it."""


@dataclass(frozen=True)
class BackupHeader:
    created_at: str  # ISO 8601, UTC
    revision: str  # the schema revision of the saved database


def seal(database: bytes, password: str, header: BackupHeader) -> bytes:
    params = new_kdf_params()
    nonce = os.urandom(_NONCE_LEN)
    head = json.dumps({"format": FORMAT, "kdf": json.loads(params.to_json()), "nonce": nonce.hex(),
                       "created_at": header.created_at, "revision": header.revision}).encode()
    framing = MAGIC + struct.pack(">I", len(head)) + head
    key = derive_key(password, params)
    return framing + AESGCM(key).encrypt(nonce, zlib.compress(database, 6), framing)


def read_header(blob: bytes) -> tuple[dict, bytes, bytes]:
    """The header, the framing (magic, length, header) and the ciphertext."""
    if not blob.startswith(MAGIC) or len(blob) < len(MAGIC) + 4:
        raise BackupUnreadable("keine Zentavo-Sicherung")
    (length,) = struct.unpack(">I", blob[len(MAGIC):len(MAGIC) + 4])
    if length > _MAX_HEADER or len(blob) < len(MAGIC) + 4 + length:
        raise BackupUnreadable("Kopf beschädigt")
    framing = blob[:len(MAGIC) + 4 + length]
    try:
        head = json.loads(framing[len(MAGIC) + 4:])
        if head["format"] != FORMAT:
            raise BackupUnreadable("unbekanntes Format")
    except (ValueError, KeyError, TypeError):
        raise BackupUnreadable("Kopf beschädigt") from None
    return head, framing, blob[len(framing):]


def unseal(blob: bytes, password: str) -> tuple[bytes, BackupHeader]:
    head, framing, ciphertext = read_header(blob)
    try:
        params = KdfParams(**head["kdf"])
        # a file from elsewhere must not make the key derivation take all memory or time
        if not (1 <= params.time_cost <= 20 and 8 <= params.memory_cost <= 1024 * 1024
                and 1 <= params.parallelism <= 16):
            raise BackupUnreadable("Kopf beschädigt")
        nonce = bytes.fromhex(head["nonce"])
        key = derive_key(password, params)
        database = zlib.decompress(AESGCM(key).decrypt(nonce, ciphertext, framing))
    except (InvalidTag, ValueError, TypeError, KeyError, zlib.error):
        raise BackupUnreadable("Passwort falsch oder Datei beschädigt") from None
    return database, BackupHeader(created_at=str(head.get("created_at", "")), revision=str(head.get("revision", "")))
