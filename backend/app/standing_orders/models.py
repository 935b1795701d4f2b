"""Standing orders as last fetched from the bank, and the bank jobs that create,
change or delete them."""

from __future__ import annotations

from datetime import date, datetime
from decimal import Decimal

from sqlalchemy import Date, ForeignKey, Index, Integer, String
from sqlalchemy.orm import Mapped, mapped_column

from app.core.db import Base
from app.core.money import Money
from app.core.types import UtcDateTime
from app.payments.models import PaymentJobColumns, ProtocolStepColumns


class StandingOrder(Base):
    __tablename__ = "standing_orders"
    __table_args__ = (Index("ix_standing_orders_account", "account_id", "next_execution"),)

    id: Mapped[int] = mapped_column(primary_key=True)
    account_id: Mapped[int] = mapped_column(ForeignKey("accounts.id", ondelete="CASCADE"))
    recipient_name: Mapped[str] = mapped_column(String(70))
    recipient_iban: Mapped[str] = mapped_column(String(34))
    recipient_bic: Mapped[str | None] = mapped_column(String(11))
    amount: Mapped[Decimal] = mapped_column(Money)
    purpose: Mapped[str | None] = mapped_column(String(140))
    frequency: Mapped[str] = mapped_column(String(16))  # weekly | monthly | quarterly | semiannual | yearly …
    interval: Mapped[int | None] = mapped_column(Integer)
    day_of_month: Mapped[int | None] = mapped_column(Integer)
    day_of_week: Mapped[int | None] = mapped_column(Integer)
    next_execution: Mapped[date | None] = mapped_column(Date)
    first_execution: Mapped[date | None] = mapped_column(Date)
    last_execution: Mapped[date | None] = mapped_column(Date)
    bank_order_id: Mapped[str | None] = mapped_column(String(100))
    fetched_at: Mapped[datetime] = mapped_column(UtcDateTime)


class StandingOrderJob(PaymentJobColumns, Base):
    """A fetch, create, change or delete at the bank, run on the payment-job
    path. Like a transfer, the job records `sent` before the order leaves, so
    it is never sent a second time."""

    __tablename__ = "standing_order_jobs"
    __table_args__ = (Index("ix_standing_order_jobs_order", "order_id", "kind", "id"),
                      Index("ix_standing_order_jobs_fingerprint", "fingerprint", "created_at"))

    id: Mapped[int] = mapped_column(primary_key=True)
    kind: Mapped[str] = mapped_column(String(8))  # fetch | create | modify | delete
    account_id: Mapped[int] = mapped_column(Integer)
    # the stored order a change or deletion refers to (no foreign key: a finished
    # deletion removes the order, its job stays readable)
    order_id: Mapped[int | None] = mapped_column(Integer)
    # what the order names, shown while it runs (none for a fetch)
    recipient_name: Mapped[str | None] = mapped_column(String(70))
    recipient_iban: Mapped[str | None] = mapped_column(String(34))
    amount: Mapped[Decimal | None] = mapped_column(Money)
    # a fetch: the number of standing orders the bank reported
    result_count: Mapped[int | None] = mapped_column(Integer)


class StandingOrderProtocolStep(ProtocolStepColumns, Base):
    __tablename__ = "standing_order_protocol_steps"
    __table_args__ = (Index("ix_standing_order_protocol_job", "job_id", "seq"),)

    job_id: Mapped[int] = mapped_column(ForeignKey("standing_order_jobs.id", ondelete="CASCADE"))
