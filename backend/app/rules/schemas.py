"""Wire shapes of rules, their tests, usage and application counts."""

from __future__ import annotations

from datetime import date
from typing import Annotated, Literal

from pydantic import AfterValidator, BaseModel, ConfigDict, Field

from app.core.money import MoneyField
from app.core.plain_text import has_control_chars, no_control_chars_message
from app.core.wire_types import StrictWhole

RuleField = Literal["counterparty", "purpose", "iban"]
ApplyTo = Literal["none", "unreviewed", "all"]
ApplyScope = Literal["unreviewed", "all"]
Cascade = Literal["undo", "keep"]

MAX_PATTERN_LENGTH = 200
MAX_SAMPLE = 10


def _checked_pattern(text: str) -> str:
    """Blanks around a pattern are never meant to be part of it."""
    pattern = text.strip()
    if not pattern:
        raise ValueError("Das Muster darf nicht leer sein")
    if len(pattern) > MAX_PATTERN_LENGTH:
        raise ValueError(f"Das Muster ist zu lang (höchstens {MAX_PATTERN_LENGTH} Zeichen)")
    if has_control_chars(pattern):
        raise ValueError(no_control_chars_message("Das Muster"))
    return pattern


Pattern = Annotated[str, AfterValidator(_checked_pattern)]
AccountIds = Annotated[list[int] | None, Field(max_length=1000)]


class RuleIn(BaseModel):
    pattern: Pattern
    field: RuleField = "counterparty"
    category_id: int
    priority: StrictWhole = Field(default=100, ge=-1_000_000, le=1_000_000)
    account_ids: AccountIds = None


class RuleOut(BaseModel):
    model_config = ConfigDict(from_attributes=True)

    id: int
    pattern: str
    field: RuleField
    category_id: int | None  # null once its category was deleted
    priority: int
    account_ids: list[int] | None


class RuleCreated(RuleOut):
    applied: int


class RuleTestIn(BaseModel):
    pattern: Pattern
    field: RuleField = "counterparty"
    scope: ApplyScope = "unreviewed"
    account_ids: AccountIds = None


class SampleBooking(BaseModel):
    id: int
    account_id: int
    booking_date: date
    counterparty: str | None
    amount: MoneyField


class MatchResult(BaseModel):
    count: int
    sample: list[SampleBooking]


class Applied(BaseModel):
    applied: int


class Undone(BaseModel):
    undone: int


class Updated(BaseModel):
    updated: int
