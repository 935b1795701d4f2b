"""Columns every payment job table shares, whatever the kind: the at-most-once
record the runner reads and writes (see `records.JobRecord`) and the lines of a
job's step protocol."""

from __future__ import annotations

from datetime import datetime

from sqlalchemy import Integer, String, Text
from sqlalchemy.orm import Mapped, mapped_column

from app.core.types import UtcDateTime


class PaymentJobColumns:
    # the order's content, to find the same order started again
    fingerprint: Mapped[str] = mapped_column(String(64))
    status: Mapped[str] = mapped_column(String(20))  # initiated | connecting | completed | failed | cancelled
    message: Mapped[str | None] = mapped_column(Text)
    error_code: Mapped[str | None] = mapped_column(String(40))
    error_message: Mapped[str | None] = mapped_column(Text)
    dispatch: Mapped[str] = mapped_column(String(10), default="pending")  # pending | sent
    created_at: Mapped[datetime] = mapped_column(UtcDateTime)
    finished_at: Mapped[datetime | None] = mapped_column(UtcDateTime)


class ProtocolStepColumns:
    """One line of a job's step protocol (never a PIN or TAN); the table adds
    `job_id` pointing at its job table."""

    id: Mapped[int] = mapped_column(primary_key=True)
    seq: Mapped[int] = mapped_column(Integer)
    ts: Mapped[str] = mapped_column(String(40))
    step: Mapped[str] = mapped_column(String(200))
    detail: Mapped[str] = mapped_column(Text, default="")
