from __future__ import annotations

from decimal import Decimal
from urllib.parse import urlsplit

from pydantic import BaseModel, Field, field_validator, model_validator

from app.core.money import MoneyField

MAX_THRESHOLD = Decimal("100000")


class PinIn(BaseModel):
    pin: str = Field(max_length=1000)


class StatusOut(BaseModel):
    configured: bool


class SessionOut(BaseModel):
    readonly: bool


class ChangePinIn(BaseModel):
    old_pin: str = Field(max_length=1000)
    new_pin: str = Field(max_length=1000)


class ChangePinOut(BaseModel):
    reencrypted_banks: int


class ReadonlyStatusOut(BaseModel):
    configured: bool


class ProfileOut(BaseModel):
    holder_name: str
    transfer_pin_threshold: MoneyField


class ProfileIn(BaseModel):
    """Fields left out stay as they are."""

    holder_name: str | None = None
    transfer_pin_threshold: MoneyField | None = None

    @field_validator("holder_name")
    @classmethod
    def _trim_name(cls, value: str | None) -> str | None:
        if value is None:
            return None
        value = value.strip()
        if len(value) > 70:
            raise ValueError("Name zu lang (max. 70 Zeichen)")
        return value

    @field_validator("transfer_pin_threshold")
    @classmethod
    def _threshold_range(cls, value: Decimal | None) -> Decimal | None:
        if value is not None and not (0 <= value <= MAX_THRESHOLD):
            raise ValueError("Die PIN-Schwelle muss zwischen 0 und 100000 € liegen")
        return value

    @model_validator(mode="after")
    def _threshold_not_null(self) -> ProfileIn:
        if "transfer_pin_threshold" in self.model_fields_set and self.transfer_pin_threshold is None:
            raise ValueError("Die PIN-Schwelle muss eine Zahl sein")
        return self


class CaldavOut(BaseModel):
    url: str
    user: str
    has_password: bool


class CaldavIn(BaseModel):
    url: str = Field(default="", max_length=500)
    user: str = Field(default="", max_length=200)
    password: str | None = Field(default=None, max_length=500)

    @field_validator("url")
    @classmethod
    def _check_url(cls, value: str) -> str:
        value = value.strip()
        if value and not value.lower().startswith(("https://", "http://")):
            raise ValueError("Server-URL muss mit https:// oder http:// beginnen")
        if "@" in urlsplit(value).netloc:
            # a password in the URL would be stored in clear beside the encrypted one
            raise ValueError("Server-URL darf keine Zugangsdaten enthalten – bitte Benutzer und Passwort eintragen")
        return value

    @field_validator("user")
    @classmethod
    def _trim_user(cls, value: str) -> str:
        return value.strip()


class ResumeOut(BaseModel):
    token: str
    expires_in: int


class RestoreIn(BaseModel):
    token: str = Field(max_length=200)
