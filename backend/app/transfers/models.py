"""Transfer orders with their step protocol, and the address book whose entries
double as transfer templates."""

from __future__ import annotations

from datetime import date, datetime
from decimal import Decimal

from sqlalchemy import Date, ForeignKey, Index, Integer, String, Text
from sqlalchemy.orm import Mapped, mapped_column, relationship

from app.core.db import Base
from app.core.money import Money
from app.core.types import UtcDateTime
from app.payments.models import PaymentJobColumns, ProtocolStepColumns


class TransferTemplate(Base):
    """An address book entry; the transfer form offers the same rows as templates."""

    __tablename__ = "transfer_templates"
    __table_args__ = (Index("ix_transfer_templates_iban", "recipient_iban"),)

    id: Mapped[int] = mapped_column(primary_key=True)
    name: Mapped[str] = mapped_column(String(100))
    recipient_name: Mapped[str] = mapped_column(String(70))
    recipient_iban: Mapped[str] = mapped_column(String(34))  # compact, upper case
    default_purpose: Mapped[str | None] = mapped_column(String(140))
    default_amount: Mapped[str | None] = mapped_column(String(20))  # amount text, decimal point
    category_id: Mapped[int | None] = mapped_column(ForeignKey("categories.id", ondelete="SET NULL"))
    notes: Mapped[str | None] = mapped_column(Text)
    usage_count: Mapped[int] = mapped_column(Integer, default=0)
    last_used_at: Mapped[datetime | None] = mapped_column(UtcDateTime)
    created_at: Mapped[datetime] = mapped_column(UtcDateTime)

    tag_rows: Mapped[list[TransferTemplateTag]] = relationship(
        cascade="all, delete-orphan", passive_deletes=True, order_by="TransferTemplateTag.position",
        lazy="selectin")

    @property
    def tags(self) -> list[str]:
        return [row.tag for row in self.tag_rows]


class TransferTemplateTag(Base):
    __tablename__ = "transfer_template_tags"
    __table_args__ = (Index("ix_transfer_template_tags_tag", "tag"),)

    template_id: Mapped[int] = mapped_column(
        ForeignKey("transfer_templates.id", ondelete="CASCADE"), primary_key=True)
    tag: Mapped[str] = mapped_column(String(50), primary_key=True)
    position: Mapped[int] = mapped_column(Integer, default=0)


class TransferJob(PaymentJobColumns, Base):
    """One transfer as started from the form: what was ordered, where its bank job
    stands, and whether the order may already have reached the bank.

    `dispatch` is written and committed before each bank request that carries the
    order: `pending` (nothing sent yet), `sent` (the order may be at the bank).
    A job found unfinished with `sent` after a restart is never sent again.
    """

    __tablename__ = "transfer_jobs"
    __table_args__ = (
        Index("ix_transfer_jobs_account_created", "account_id", "created_at"),
        Index("ix_transfer_jobs_created", "created_at"),
        Index("ix_transfer_jobs_fingerprint", "fingerprint", "created_at"),
    )

    id: Mapped[int] = mapped_column(primary_key=True)
    # no foreign key: the history keeps transfers of accounts removed later
    account_id: Mapped[int] = mapped_column(Integer)
    bank_id: Mapped[int | None] = mapped_column(Integer)
    debtor_iban: Mapped[str] = mapped_column(String(34))
    recipient_name: Mapped[str] = mapped_column(String(70))
    recipient_iban: Mapped[str] = mapped_column(String(34))
    recipient_bic: Mapped[str | None] = mapped_column(String(11))
    amount: Mapped[Decimal] = mapped_column(Money)
    purpose: Mapped[str | None] = mapped_column(String(140))
    scheduled_date: Mapped[date | None] = mapped_column(Date)
    end_to_end_id: Mapped[str] = mapped_column(String(35))
    vop_result: Mapped[str | None] = mapped_column(String(40))  # as the bank reported it on success
    bank_order_id: Mapped[str | None] = mapped_column(String(100))


class TransferProtocolStep(ProtocolStepColumns, Base):
    __tablename__ = "transfer_protocol_steps"
    __table_args__ = (Index("ix_transfer_protocol_job", "job_id", "seq"),)

    job_id: Mapped[int] = mapped_column(ForeignKey("transfer_jobs.id", ondelete="CASCADE"))
