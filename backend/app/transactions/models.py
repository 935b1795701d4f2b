"""Booked transactions of the accounts."""

from __future__ import annotations

from datetime import date, datetime
from decimal import Decimal

from sqlalchemy import Boolean, Date, ForeignKey, Index, Integer, String, Text, UniqueConstraint, event
from sqlalchemy.orm import Mapped, mapped_column

from app.core.db import Base
from app.core.money import Money
from app.core.types import UtcDateTime


class Transaction(Base):
    __tablename__ = "transactions"
    __table_args__ = (
        UniqueConstraint("account_id", "dedup_hash", name="uq_transactions_dedup"),
        Index("ix_transactions_account_date", "account_id", "booking_date", "id"),
        Index("ix_transactions_date", "booking_date", "id"),
        Index("ix_transactions_reviewed", "reviewed", "booking_date"),
        Index("ix_transactions_category", "category_id"),
        Index("ix_transactions_amount_date", "amount", "booking_date"),  # transfer partners on import
    )

    id: Mapped[int] = mapped_column(primary_key=True)
    account_id: Mapped[int] = mapped_column(ForeignKey("accounts.id", ondelete="CASCADE"))
    booking_date: Mapped[date] = mapped_column(Date)
    value_date: Mapped[date | None] = mapped_column(Date)
    amount: Mapped[Decimal] = mapped_column(Money)  # positive: money received
    currency: Mapped[str] = mapped_column(String(3), default="EUR")
    counterparty: Mapped[str | None] = mapped_column(String(200))
    counterparty_iban: Mapped[str | None] = mapped_column(String(34))
    purpose: Mapped[str | None] = mapped_column(Text)
    end_to_end_id: Mapped[str | None] = mapped_column(String(100))
    mandate_id: Mapped[str | None] = mapped_column(String(100))
    bank_reference: Mapped[str | None] = mapped_column(String(100))
    booking_text: Mapped[str | None] = mapped_column(String(200))
    fints_id: Mapped[str | None] = mapped_column(String(100))
    source: Mapped[str] = mapped_column(String(16))  # camt | fints | paypal | manual
    category_id: Mapped[int | None] = mapped_column(ForeignKey("categories.id", ondelete="SET NULL"))
    category_source: Mapped[str | None] = mapped_column(String(16))  # manual | rule | transfer
    rule_id: Mapped[int | None] = mapped_column(Integer)  # the rule that set the category; deleting a rule clears it
    reviewed: Mapped[bool] = mapped_column(Boolean, default=False)
    related_tx_id: Mapped[int | None] = mapped_column(ForeignKey("transactions.id", ondelete="SET NULL"))
    dedup_hash: Mapped[str] = mapped_column(String(64))
    # case-folded counterparty, purpose and IBAN for the search; kept by the hook below
    search_text: Mapped[str] = mapped_column(Text, default="")
    created_at: Mapped[datetime] = mapped_column(UtcDateTime)


def search_text_of(counterparty: str | None, purpose: str | None, iban: str | None) -> str:
    return "\n".join(part.casefold() for part in (counterparty, purpose, iban) if part)


@event.listens_for(Transaction, "before_insert")
@event.listens_for(Transaction, "before_update")
def _keep_search_text(_mapper, _connection, tx: Transaction) -> None:
    tx.search_text = search_text_of(tx.counterparty, tx.purpose, tx.counterparty_iban)
