"""Wire shapes of recurring payments, their due dates and detected candidates."""

from __future__ import annotations

from datetime import date
from typing import Annotated

from pydantic import AfterValidator, BaseModel, ConfigDict, Field

from app.core.money import MoneyField

MAX_HORIZON_DAYS = 3660


def _checked_label(text: str) -> str:
    label = " ".join(text.split())
    if not label:
        raise ValueError("Die Bezeichnung darf nicht leer sein")
    if len(label) > 200:
        raise ValueError("Die Bezeichnung ist zu lang (höchstens 200 Zeichen)")
    return label


Label = Annotated[str, AfterValidator(_checked_label)]
IntervalDays = Annotated[int, Field(ge=1, le=3660)]


class RecurringIn(BaseModel):
    label: Label
    amount: MoneyField
    next_due: date
    interval_days: IntervalDays
    category_id: int | None = None


class RecurringOut(BaseModel):
    model_config = ConfigDict(from_attributes=True)

    id: int
    label: str
    amount: MoneyField
    next_due: date
    interval_days: int
    category_id: int | None


class DueDate(BaseModel):
    id: int
    label: str
    amount: MoneyField
    next_due: date
    days_until: int
    interval_days: int


class Candidate(BaseModel):
    label: str
    amount: MoneyField
    next_due: date
    interval_days: int
    category_id: int | None
    occurrences: int


class Detected(BaseModel):
    candidates: list[Candidate]


class Created(BaseModel):
    created: int
