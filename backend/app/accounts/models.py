"""Bank accounts; each belongs to one bank connection."""

from __future__ import annotations

from datetime import date, datetime
from decimal import Decimal

from sqlalchemy import Boolean, Date, ForeignKey, Integer, String, UniqueConstraint, true
from sqlalchemy.orm import Mapped, mapped_column, relationship

from app.core.db import Base
from app.core.money import Money
from app.core.types import UtcDateTime


class Account(Base):
    __tablename__ = "accounts"
    __table_args__ = (UniqueConstraint("bank_id", "iban", name="uq_accounts_bank_iban"),)

    id: Mapped[int] = mapped_column(primary_key=True)
    bank_id: Mapped[int] = mapped_column(ForeignKey("bank_connections.id", ondelete="CASCADE"), index=True)
    iban: Mapped[str] = mapped_column(String(34))
    # False for an account the bank reported with an IBAN that fails the check
    # digit test: kept as the bank writes it; orders from it are for the bank to judge
    iban_valid: Mapped[bool] = mapped_column(Boolean, default=True, server_default=true())
    bic: Mapped[str | None] = mapped_column(String(11))
    label: Mapped[str] = mapped_column(String(100))
    holder_name: Mapped[str | None] = mapped_column(String(140))
    currency: Mapped[str] = mapped_column(String(3), default="EUR")
    balance: Mapped[Decimal] = mapped_column(Money, default=Decimal("0.00"))
    # day the stored balance refers to; a statement only replaces it when newer
    balance_date: Mapped[date | None] = mapped_column(Date)
    include_in_total: Mapped[bool] = mapped_column(Boolean, default=True)
    auto_sync: Mapped[bool] = mapped_column(Boolean, default=True)
    scope: Mapped[str] = mapped_column(String(16), default="business")  # business | private
    # the account's financial account in the DATEV export (SKR03 1200: Bank)
    datev_account: Mapped[str] = mapped_column(String(8), default="1200", server_default="1200")
    sort_order: Mapped[int] = mapped_column(Integer, default=0)
    created_at: Mapped[datetime] = mapped_column(UtcDateTime)

    bank: Mapped["BankConnection"] = relationship(back_populates="accounts")  # noqa: F821

    @property
    def is_demo(self) -> bool:
        return bool(self.bank.is_demo)
