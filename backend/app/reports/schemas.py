"""Wire shapes of the reports."""

from __future__ import annotations

from datetime import date
from typing import Literal

from pydantic import BaseModel, ConfigDict, Field

from app.core.money import MoneyField


class CashflowRow(BaseModel):
    kind: Literal["income", "fixed", "variable"]
    total: MoneyField  # non-negative


class LiquidityForecast(BaseModel):
    days: int
    current_balance: MoneyField
    expected_income: MoneyField
    expected_expense: MoneyField  # non-negative
    buffer: MoneyField
    projected_balance: MoneyField
    status: Literal["green", "yellow", "red"]


class MonthRow(BaseModel):
    month: str  # YYYY-MM
    income: MoneyField
    expense: MoneyField  # zero or negative


class CategoryRow(BaseModel):
    category_id: int | None
    name: str
    color: str | None
    total: MoneyField  # non-negative
    count: int


class MatrixRow(BaseModel):
    category_id: int | None
    name: str
    color: str | None
    months: dict[str, MoneyField]  # "01" to "12", non-negative
    total: MoneyField


class YearMatrix(BaseModel):
    year: int
    direction: Literal["in", "out"]
    categories: list[MatrixRow]


class BalancePoint(BaseModel):
    date: date
    balance: MoneyField


class DatevSettingsBody(BaseModel):
    model_config = ConfigDict(from_attributes=True)

    consultant_number: int = Field(ge=1001, le=9_999_999)  # Beraternummer
    client_number: int = Field(ge=1, le=99_999)  # Mandantennummer


class DatevSummary(BaseModel):
    """What the DATEV export of a year holds and what it leaves out, and why."""

    year: int
    exported: int
    uncategorised: int  # bookings without category
    without_account: int  # bookings whose category has no SKR03 account (or the bank account's own)
