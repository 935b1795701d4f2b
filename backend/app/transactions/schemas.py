"""Wire shapes of transactions: the list row and the full detail."""

from __future__ import annotations

from datetime import date

from pydantic import BaseModel, ConfigDict

from app.core.money import MoneyField


class TransactionOut(BaseModel):
    model_config = ConfigDict(from_attributes=True)

    id: int
    account_id: int
    booking_date: date
    value_date: date | None
    amount: MoneyField
    currency: str
    counterparty: str | None
    counterparty_iban: str | None
    purpose: str | None
    category_id: int | None
    category_source: str | None
    reviewed: bool
    related_tx_id: int | None


class TransactionUpdate(BaseModel):
    """Only the fields sent are changed."""

    category_id: int | None = None
    reviewed: bool | None = None


class DetailCategory(BaseModel):
    id: int
    name: str
    color: str | None
    datev_account: str | None


class DetailAccount(BaseModel):
    id: int
    label: str
    iban: str
    holder_name: str | None


class DetailBank(BaseModel):
    id: int
    name: str


class RelatedTransaction(BaseModel):
    id: int
    account_label: str | None
    amount: MoneyField
    booking_date: date


class TransactionDetail(BaseModel):
    id: int
    account_id: int
    amount: MoneyField
    currency: str
    booking_date: date
    value_date: date | None
    counterparty: str | None
    counterparty_iban: str | None
    purpose: str | None
    end_to_end_id: str | None
    mandate_id: str | None
    fints_id: str | None
    bank_reference: str | None
    booking_text: str | None
    source: str
    reviewed: bool
    category_id: int | None
    category: DetailCategory | None
    category_source: str | None
    rule_id: int | None
    related_tx_id: int | None
    account: DetailAccount | None
    bank: DetailBank | None
    related_transaction: RelatedTransaction | None


class UnreviewedCount(BaseModel):
    count: int


class ListStats(BaseModel):
    """Count and sums over every booking a list filter matches. Bookings paired as an
    internal transfer are left out of income and expense and summed apart."""

    count: int
    income: MoneyField
    expense: MoneyField
    transfer_count: int
    transfer_sum: MoneyField
