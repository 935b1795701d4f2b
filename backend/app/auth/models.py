"""Stored parts of security, profile and CalDAV settings. Each settings table has one row (id 1)."""

from __future__ import annotations

from datetime import datetime
from decimal import Decimal

from sqlalchemy import Integer, LargeBinary, String, Text
from sqlalchemy.orm import Mapped, mapped_column

from app.core.crypto import register_encrypted_column
from app.core.db import Base
from app.core.money import Money
from app.core.types import UtcDateTime

SINGLE_ROW_ID = 1
DEFAULT_TRANSFER_PIN_THRESHOLD = Decimal("30.00")


class SecuritySettings(Base):
    """The app PIN's hash, the key-derivation parameters and the optional read-only PIN."""

    __tablename__ = "security_settings"

    id: Mapped[int] = mapped_column(Integer, primary_key=True)
    pin_hash: Mapped[str] = mapped_column(String(200))
    kdf_params: Mapped[str] = mapped_column(Text)
    readonly_pin_hash: Mapped[str | None] = mapped_column(String(200))
    created_at: Mapped[datetime] = mapped_column(UtcDateTime)
    pin_changed_at: Mapped[datetime | None] = mapped_column(UtcDateTime)


class LoginThrottle(Base):
    """Failed PIN attempts; survives restarts so waiting cannot be skipped."""

    __tablename__ = "login_throttle"

    id: Mapped[int] = mapped_column(Integer, primary_key=True)
    failed_attempts: Mapped[int] = mapped_column(Integer, default=0)
    locked_until: Mapped[datetime | None] = mapped_column(UtcDateTime)


class Profile(Base):
    __tablename__ = "profile"

    id: Mapped[int] = mapped_column(Integer, primary_key=True)
    holder_name: Mapped[str] = mapped_column(String(70), default="")
    transfer_pin_threshold: Mapped[Decimal] = mapped_column(Money, default=DEFAULT_TRANSFER_PIN_THRESHOLD)


class CaldavSettings(Base):
    __tablename__ = "caldav_settings"

    id: Mapped[int] = mapped_column(Integer, primary_key=True)
    url: Mapped[str] = mapped_column(String(500), default="")
    username: Mapped[str] = mapped_column(String(200), default="")
    password_enc: Mapped[bytes | None] = mapped_column(LargeBinary)


class ParkedSession(Base):
    """A session key parked for a restart; found by the hash of its one-time token."""

    __tablename__ = "parked_sessions"

    token_hash: Mapped[str] = mapped_column(String(64), primary_key=True)
    blob: Mapped[bytes] = mapped_column(LargeBinary)
    expires_at: Mapped[datetime] = mapped_column(UtcDateTime, index=True)


register_encrypted_column(CaldavSettings, "password_enc", counts_as_bank_access=False)
