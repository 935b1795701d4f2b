"""Parking a session across the app's self-update restart.

The session's key is stored for at most 60 seconds, encrypted under a key derived
from a random one-time token; only the token's hash is stored, so the database
alone does not open the parked key. Restoring deletes the parked row whatever
the outcome, so a token works once.
"""

from __future__ import annotations

import hashlib
import logging
import secrets
from datetime import datetime, timedelta

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from sqlalchemy import delete
from sqlalchemy.orm import Session

from app.auth.models import ParkedSession
from app.auth.sessions import SessionStore, UserSession
from app.core.clock import as_utc
from app.core.crypto import SecretDecryptError, decrypt_secret, encrypt_secret
from app.core.errors import ApiError

log = logging.getLogger("zentavo.auth")

PARK_SECONDS = 60
_READONLY, _FULL = "r", "w"
RESTORE_REFUSED = "Sitzung konnte nicht wiederhergestellt werden – bitte mit PIN anmelden"


def _lookup_hash(token: str) -> str:
    return hashlib.sha256(token.encode()).hexdigest()


def _wrapping_key(token: str) -> bytes:
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=b"zentavo parked session").derive(token.encode())


def purge_expired(db: Session, now: datetime) -> None:
    db.execute(delete(ParkedSession).where(ParkedSession.expires_at <= now))


def park(db: Session, session: UserSession, now: datetime) -> str:
    token = secrets.token_urlsafe(32)
    payload = _READONLY if session.readonly else _FULL + session.key.hex()
    purge_expired(db, now)
    db.add(ParkedSession(token_hash=_lookup_hash(token), blob=encrypt_secret(_wrapping_key(token), payload),
                         expires_at=now + timedelta(seconds=PARK_SECONDS)))
    db.commit()
    log.info("session parked for %d s", PARK_SECONDS)
    return token


def restore(db: Session, store: SessionStore, token: str, now: datetime) -> tuple[str, UserSession]:
    parked = db.get(ParkedSession, _lookup_hash(token))
    if parked is not None:
        db.delete(parked)
        db.flush()
    purge_expired(db, now)
    db.commit()
    if parked is None or as_utc(parked.expires_at) <= now:
        log.warning("restore of a parked session refused (unknown or expired token)")
        raise ApiError(401, RESTORE_REFUSED)
    try:
        payload = decrypt_secret(_wrapping_key(token), parked.blob)
    except SecretDecryptError as exc:
        raise ApiError(401, RESTORE_REFUSED) from exc
    readonly = payload == _READONLY
    key = None if readonly else bytes.fromhex(payload[1:])
    log.info("parked session restored")
    return store.open(key, readonly, now)
