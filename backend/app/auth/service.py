"""PIN set-up, login, PIN change and the read-only PIN."""

from __future__ import annotations

import logging
import threading
from datetime import datetime

from sqlalchemy import delete
from sqlalchemy.exc import IntegrityError
from sqlalchemy.orm import Session

from app.auth import throttle
from app.auth.models import SINGLE_ROW_ID, ParkedSession, SecuritySettings
from app.auth.sessions import SessionStore, UserSession
from app.categories.service import seed_default_categories
from app.core.crypto import (KdfParams, SecretDecryptError, derive_key, hash_pin, new_kdf_params,
                             reencrypt_all, verify_pin)
from app.core.errors import ApiError

log = logging.getLogger("zentavo.auth")

MIN_PIN_LENGTH = 4
MAX_PIN_LENGTH = 128

# PIN checks run one at a time, so parallel guesses cannot slip past the throttle.
_pin_check_lock = threading.Lock()


def _check_length(pin: str, too_short: str) -> None:
    if len(pin) < MIN_PIN_LENGTH:
        raise ApiError(400, too_short)
    if len(pin) > MAX_PIN_LENGTH:
        raise ApiError(400, f"PIN zu lang (max. {MAX_PIN_LENGTH})")


def security_settings(db: Session) -> SecuritySettings | None:
    return db.get(SecuritySettings, SINGLE_ROW_ID)


def _configured(db: Session) -> SecuritySettings:
    settings = security_settings(db)
    if settings is None:
        raise ApiError(409, "Es ist noch keine PIN eingerichtet")
    return settings


def is_configured(db: Session) -> bool:
    return security_settings(db) is not None


def setup(db: Session, pin: str, now: datetime) -> None:
    _check_length(pin, "PIN zu kurz (min. 4)")
    if is_configured(db):
        raise ApiError(409, "Die PIN ist bereits eingerichtet")
    db.add(SecuritySettings(id=SINGLE_ROW_ID, pin_hash=hash_pin(pin), kdf_params=new_kdf_params().to_json(),
                            readonly_pin_hash=None, created_at=now))
    seed_default_categories(db)  # the default set, filled in once with the PIN
    try:
        db.commit()
    except IntegrityError as exc:  # a parallel set-up won
        db.rollback()
        raise ApiError(409, "Die PIN ist bereits eingerichtet") from exc
    log.info("app PIN set up")


def login(db: Session, store: SessionStore, pin: str, now: datetime) -> tuple[str, UserSession]:
    settings = _configured(db)
    with _pin_check_lock:
        throttle.ensure_attempt_allowed(db, now)
        if verify_pin(settings.pin_hash, pin):
            key, readonly = derive_key(pin, KdfParams.from_json(settings.kdf_params)), False
        elif settings.readonly_pin_hash and verify_pin(settings.readonly_pin_hash, pin):
            key, readonly = None, True
        else:
            delay = throttle.record_failure(db, now)
            log.warning("login refused: wrong PIN")
            raise throttle.wrong_pin_error("PIN falsch", delay)
        throttle.record_success(db)
        db.commit()
    log.info("login (%s)", "read-only" if readonly else "full access")
    return store.open(key, readonly, now)


def change_pin(db: Session, store: SessionStore, old_pin: str, new_pin: str, now: datetime) -> int:
    """Sets a new PIN, re-encrypts every stored secret and ends all sessions.

    Answers the number of re-encrypted bank accesses.
    """
    _check_length(new_pin, "Neue PIN muss mindestens 4 Zeichen haben")
    if new_pin == old_pin:
        raise ApiError(400, "Neue PIN ist identisch zur alten")
    settings = _configured(db)
    _check_app_pin(db, settings, old_pin, now, "Aktuelle PIN falsch", "PIN change refused: wrong current PIN")
    if settings.readonly_pin_hash and verify_pin(settings.readonly_pin_hash, new_pin):
        raise ApiError(409, "Neue PIN darf nicht mit der Read-Only-PIN übereinstimmen")

    old_key = derive_key(old_pin, KdfParams.from_json(settings.kdf_params))
    new_params = new_kdf_params()
    new_key = derive_key(new_pin, new_params)
    try:
        reencrypted = reencrypt_all(db, old_key, new_key)
    except SecretDecryptError as exc:
        db.rollback()
        log.error("PIN change aborted: a stored secret does not open with the current key")
        raise ApiError(500, "Gespeicherte Zugangsdaten ließen sich nicht entschlüsseln – PIN wurde nicht geändert") from exc
    settings.pin_hash = hash_pin(new_pin)
    settings.kdf_params = new_params.to_json()
    settings.pin_changed_at = now
    db.execute(delete(ParkedSession))  # parked keys are the old key
    db.commit()
    store.close_all()
    log.info("app PIN changed, %d bank accesses re-encrypted, all sessions ended", reencrypted)
    return reencrypted


def confirm_pin(db: Session, pin: str, now: datetime, wrong_message: str) -> None:
    """Asks for the app PIN once more inside a session (e.g. before a small
    transfer); failures count towards the same throttle as logins. Commits."""
    _check_app_pin(db, _configured(db), pin, now, wrong_message, "app PIN confirmation refused: wrong PIN")


def _check_app_pin(db: Session, settings: SecuritySettings, pin: str, now: datetime, wrong_message: str,
                   refusal_log: str) -> None:
    """Checks the app PIN under the throttle: a wrong one counts as a failed
    attempt, a right one clears the count. Commits the count."""
    with _pin_check_lock:
        throttle.ensure_attempt_allowed(db, now)
        if not verify_pin(settings.pin_hash, pin):
            delay = throttle.record_failure(db, now)
            log.warning(refusal_log)
            raise throttle.wrong_pin_error(wrong_message, delay)
        throttle.record_success(db)
        db.commit()


def readonly_configured(db: Session) -> bool:
    settings = security_settings(db)
    return bool(settings and settings.readonly_pin_hash)


def setup_readonly(db: Session, pin: str) -> None:
    _check_length(pin, "PIN muss mindestens 4 Zeichen haben")
    settings = _configured(db)
    if verify_pin(settings.pin_hash, pin):
        raise ApiError(409, "Die Read-Only-PIN muss sich von der App-PIN unterscheiden")
    settings.readonly_pin_hash = hash_pin(pin)
    db.commit()
    log.info("read-only PIN set")


def remove_readonly(db: Session, store: SessionStore) -> None:
    settings = _configured(db)
    settings.readonly_pin_hash = None
    # a parked read-only session must not outlive its PIN; parked sessions do not
    # tell their role without their token, so all go (a full one needs the PIN again)
    db.execute(delete(ParkedSession))
    db.commit()
    store.close_readonly()
    log.info("read-only PIN removed")
