"""The settings of the automatic backup (one row, id 1)."""

from __future__ import annotations

from datetime import date, datetime

from sqlalchemy import Boolean, Date, Integer, LargeBinary, String, Text
from sqlalchemy.orm import Mapped, mapped_column

from app.core.crypto import register_encrypted_column
from app.core.db import Base
from app.core.types import UtcDateTime

SINGLE_ROW_ID = 1
DEFAULT_KEEP = 7


class BackupSettings(Base):
    __tablename__ = "backup_settings"

    id: Mapped[int] = mapped_column(Integer, primary_key=True)
    auto_enabled: Mapped[bool] = mapped_column(Boolean, default=False)
    folder: Mapped[str] = mapped_column(String(1000), default="")
    keep: Mapped[int] = mapped_column(Integer, default=DEFAULT_KEEP)
    # the backup password, encrypted with the PIN key like the bank PINs (an automatic
    # backup runs only in a session, which holds that key)
    password_enc: Mapped[bytes | None] = mapped_column(LargeBinary)
    last_auto_on: Mapped[date | None] = mapped_column(Date)  # the user's day of the last automatic backup
    last_auto_at: Mapped[datetime | None] = mapped_column(UtcDateTime)
    last_auto_file: Mapped[str | None] = mapped_column(String(1000))
    last_error: Mapped[str | None] = mapped_column(Text)


register_encrypted_column(BackupSettings, "password_enc", counts_as_bank_access=False)
