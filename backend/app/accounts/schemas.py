"""Wire shapes of accounts."""

from __future__ import annotations

from datetime import date

from pydantic import BaseModel, ConfigDict

from app.core.money import MoneyField


class AccountOut(BaseModel):
    model_config = ConfigDict(from_attributes=True)

    id: int
    bank_id: int
    label: str
    iban: str
    # false: the bank's IBAN fails the check digit test (kept as the bank wrote it)
    iban_valid: bool = True
    bic: str | None
    holder_name: str | None
    currency: str
    balance: MoneyField
    balance_date: date | None
    include_in_total: bool
    auto_sync: bool
    scope: str
    sort_order: int
    datev_account: str
    is_demo: bool


class AccountUpdate(BaseModel):
    """Only the fields sent are changed."""

    label: str | None = None
    include_in_total: bool | None = None
    auto_sync: bool | None = None
    scope: str | None = None
    datev_account: str | None = None
