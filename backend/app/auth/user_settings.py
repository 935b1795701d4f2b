"""The account holder's profile and the CalDAV server settings."""

from __future__ import annotations

from decimal import Decimal

from sqlalchemy.orm import Session

from app.auth.models import DEFAULT_TRANSFER_PIN_THRESHOLD, SINGLE_ROW_ID, CaldavSettings, Profile
from app.core.crypto import decrypt_secret, encrypt_secret


def get_profile(db: Session) -> Profile:
    profile = db.get(Profile, SINGLE_ROW_ID)
    if profile is None:
        profile = Profile(id=SINGLE_ROW_ID, holder_name="", transfer_pin_threshold=DEFAULT_TRANSFER_PIN_THRESHOLD)
    return profile


def update_profile(db: Session, holder_name: str | None, threshold: Decimal | None) -> Profile:
    profile = get_profile(db)
    if holder_name is not None:
        profile.holder_name = holder_name
    if threshold is not None:
        profile.transfer_pin_threshold = threshold
    db.add(profile)
    db.commit()
    return profile


def get_caldav(db: Session) -> CaldavSettings:
    caldav = db.get(CaldavSettings, SINGLE_ROW_ID)
    if caldav is None:
        caldav = CaldavSettings(id=SINGLE_ROW_ID, url="", username="", password_enc=None)
    return caldav


def update_caldav(db: Session, key: bytes, url: str, user: str, password: str | None) -> CaldavSettings:
    """Saves server and user; the password only when one is given. Clearing both
    server and user removes the stored password as well."""
    caldav = get_caldav(db)
    caldav.url, caldav.username = url, user
    if password:
        caldav.password_enc = encrypt_secret(key, password)
    elif not url and not user:
        caldav.password_enc = None
    db.add(caldav)
    db.commit()
    return caldav


def caldav_password(db: Session, key: bytes) -> str | None:
    """The stored CalDAV password in clear, for the calendar client only."""
    caldav = get_caldav(db)
    return None if caldav.password_enc is None else decrypt_secret(key, caldav.password_enc)
