"""Wire shapes of standing orders and their bank jobs."""

from __future__ import annotations

from datetime import date
from typing import Annotated

from pydantic import BaseModel, ConfigDict, Field

from app.core.money import MoneyField

LooseText = Annotated[str, Field(max_length=1000)]
AmountText = Annotated[str, Field(max_length=100)] | int | float


class StandingOrderOut(BaseModel):
    model_config = ConfigDict(from_attributes=True)

    id: int
    account_id: int
    recipient_name: str
    recipient_iban: str
    amount: MoneyField
    purpose: str | None
    frequency: str
    interval: int | None
    day_of_month: int | None
    day_of_week: int | None
    next_execution: date | None
    first_execution: date | None
    last_execution: date | None
    bank_order_id: str | None


class ModifyIn(BaseModel):
    """A change; the account and the first execution stay as they are. Rhythm
    (`frequency` with `interval`), day and last execution that are not sent stay
    as the bank has them."""

    recipient_name: LooseText
    recipient_iban: Annotated[str, Field(max_length=100)]
    amount: AmountText
    purpose: Annotated[str | None, Field(max_length=1000)] = None
    frequency: Annotated[str, Field(max_length=20)] | None = None
    # every n-th period of `frequency` ("monthly" with 2: every two months)
    interval: int | None = None
    # day of month 1-30, 99 for the last day of the month; weekday 1-7 for weekly rhythms
    execution_day: int | None = None
    last_execution: date | None = None
    # true: the user confirmed sending again what was sent a moment ago (answer to the 409)
    confirm_duplicate: bool = False


class CreateIn(ModifyIn):
    account_id: int
    first_execution: date
    frequency: Annotated[str, Field(max_length=20)] = "monthly"
    execution_day: int = 1


class JobStarted(BaseModel):
    job_id: int
