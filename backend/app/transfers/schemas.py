"""Wire shapes of transfers, their status and protocol, and the address book."""

from __future__ import annotations

from datetime import date, datetime
from typing import Annotated

from pydantic import BaseModel, ConfigDict, Field

from app.core.money import MoneyField
from app.core.wire_types import IsoDate

# Generous caps against oversized input; the real limits are checked by the
# service and reported as German sentences in `errors`.
LooseText = Annotated[str, Field(max_length=1000)]
AmountText = Annotated[str, Field(max_length=100)] | int | float | None
# comma-separated text (what the address book form sends) or a list of tags
TagsIn = (Annotated[str, Field(max_length=1000)]
          | Annotated[list[Annotated[str, Field(max_length=255)]], Field(max_length=100)] | None)


class TransferIn(BaseModel):
    account_id: int
    recipient_iban: LooseText = ""
    recipient_name: LooseText = ""
    amount: AmountText = None
    purpose: Annotated[str | None, Field(max_length=1000)] = None
    scheduled_date: IsoDate | None = None


class InitiateIn(TransferIn):
    app_pin: Annotated[str | None, Field(max_length=200)] = None
    # true: the user answered "Trotzdem senden?" to the 409 about the same transfer sent a moment ago
    confirm_duplicate: bool = False


class ValidationOut(BaseModel):
    valid: bool
    iban_formatted: str
    errors: list[str]


class Initiated(BaseModel):
    id: int


class HistoryEntry(BaseModel):
    model_config = ConfigDict(from_attributes=True)

    id: int
    created_at: datetime
    account_id: int
    recipient_name: str
    recipient_iban: str
    purpose: str | None
    amount: MoneyField
    scheduled_date: date | None
    status: str
    error_code: str | None
    error_message: str | None


class Suggestion(BaseModel):
    name: str
    iban: str
    usage_count: int


# --- address book / templates ------------------------------------------------------

class TemplateIn(BaseModel):
    name: Annotated[str, Field(max_length=1000)]
    recipient_name: Annotated[str, Field(max_length=1000)]
    recipient_iban: Annotated[str, Field(max_length=100)]
    default_purpose: Annotated[str | None, Field(max_length=1000)] = None
    default_amount: AmountText = None
    category_id: int | None = None
    tags: TagsIn = None
    notes: Annotated[str | None, Field(max_length=5000)] = None


class TemplatePatch(BaseModel):
    """Only the fields sent are changed."""

    name: Annotated[str, Field(max_length=1000)] | None = None
    recipient_name: Annotated[str, Field(max_length=1000)] | None = None
    recipient_iban: Annotated[str, Field(max_length=100)] | None = None
    default_purpose: Annotated[str | None, Field(max_length=1000)] = None
    default_amount: AmountText = None
    category_id: int | None = None
    tags: TagsIn = None
    notes: Annotated[str | None, Field(max_length=5000)] = None


class TemplateOut(BaseModel):
    model_config = ConfigDict(from_attributes=True)

    id: int
    name: str
    recipient_name: str
    recipient_iban: str
    default_purpose: str | None
    default_amount: str | None


class RecipientOut(TemplateOut):
    category_id: int | None
    category_name: str | None
    tags: list[str]
    notes: str | None
    usage_count: int
    last_used_at: datetime | None
