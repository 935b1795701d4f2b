"""Bank connections: how the service logs in to a bank (FinTS) or to PayPal."""

from __future__ import annotations

from datetime import datetime

from sqlalchemy import Boolean, Integer, LargeBinary, String, false
from sqlalchemy.orm import Mapped, mapped_column, relationship

from app.core.crypto import register_encrypted_column
from app.core.db import Base
from app.core.types import UtcDateTime


class BankConnection(Base):
    __tablename__ = "bank_connections"

    id: Mapped[int] = mapped_column(primary_key=True)
    name: Mapped[str] = mapped_column(String(100))
    kind: Mapped[str] = mapped_column(String(16))  # fints | paypal
    blz: Mapped[str | None] = mapped_column(String(8))
    fints_url: Mapped[str | None] = mapped_column(String(500))
    login: Mapped[str | None] = mapped_column(String(200))
    tan_method: Mapped[str | None] = mapped_column(String(10))
    connector_kind: Mapped[str | None] = mapped_column(String(16))  # python | php
    # PIN or client secret, AES-GCM under the session key; never leaves the service
    secret_encrypted: Mapped[bytes | None] = mapped_column(LargeBinary)
    has_sca: Mapped[bool] = mapped_column(Boolean, default=False)
    sync_interval_minutes: Mapped[int | None] = mapped_column(Integer)
    sort_order: Mapped[int] = mapped_column(Integer, default=0)
    created_at: Mapped[datetime] = mapped_column(UtcDateTime)
    # end of the last sync that finished without error; drives the automatic sync
    last_sync_at: Mapped[datetime | None] = mapped_column(UtcDateTime)
    # the built-in demo bank ("Ohne Bank ausprobieren"): created and removed only as a whole
    is_demo: Mapped[bool] = mapped_column(Boolean, default=False, server_default=false())

    accounts: Mapped[list["Account"]] = relationship(  # noqa: F821
        back_populates="bank", cascade="all, delete-orphan", passive_deletes=True
    )


register_encrypted_column(BankConnection, "secret_encrypted")
