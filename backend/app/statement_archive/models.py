"""Archived statements, one row per file; the file itself is kept in the database,
so a backup holds it too."""

from __future__ import annotations

from datetime import date, datetime

from sqlalchemy import Date, ForeignKey, Index, Integer, LargeBinary, String, UniqueConstraint
from sqlalchemy.orm import Mapped, mapped_column

from app.core.db import Base
from app.core.types import UtcDateTime


class ArchivedStatement(Base):
    __tablename__ = "archived_statements"
    __table_args__ = (
        # a statement of the bank is kept once per format; numbers restart each year
        UniqueConstraint("account_id", "kind", "year", "number", name="uq_archived_statements_number"),
        UniqueConstraint("account_id", "sha256", name="uq_archived_statements_file"),
        Index("ix_archived_statements_account_year", "account_id", "year"),
    )

    id: Mapped[int] = mapped_column(primary_key=True)
    account_id: Mapped[int] = mapped_column(ForeignKey("accounts.id", ondelete="CASCADE"))
    source: Mapped[str] = mapped_column(String(8))  # bank | import
    kind: Mapped[str] = mapped_column(String(8))  # pdf | camt | mt940 | other
    year: Mapped[int] = mapped_column(Integer)  # the statement's year (its number's year, else its period's)
    number: Mapped[int | None] = mapped_column(Integer)
    period_from: Mapped[date | None] = mapped_column(Date)
    period_to: Mapped[date | None] = mapped_column(Date)
    created_on: Mapped[date | None] = mapped_column(Date)
    filename: Mapped[str] = mapped_column(String(255))
    size: Mapped[int] = mapped_column(Integer)
    sha256: Mapped[str] = mapped_column(String(64))
    content: Mapped[bytes] = mapped_column(LargeBinary)
    fetched_at: Mapped[datetime] = mapped_column(UtcDateTime)
    # the bank's receipt code while the receipt is still to be acknowledged; acknowledged_at once it is
    receipt_code: Mapped[bytes | None] = mapped_column(LargeBinary)
    acknowledged_at: Mapped[datetime | None] = mapped_column(UtcDateTime)
