"""Wire shapes of bank connections. The secret is write-only: it appears in
requests (`password`) and never in a response."""

from __future__ import annotations

from datetime import date, datetime

from pydantic import BaseModel, ConfigDict


class BankOut(BaseModel):
    model_config = ConfigDict(from_attributes=True)

    id: int
    name: str
    kind: str
    blz: str | None
    fints_url: str | None
    login: str | None
    tan_method: str | None
    connector_kind: str | None
    has_sca: bool
    sync_interval_minutes: int | None
    sort_order: int
    has_secret: bool
    is_demo: bool


class _BankFields(BaseModel):
    blz: str | None = None
    fints_url: str | None = None
    login: str | None = None
    password: str | None = None
    tan_method: str | None = None
    connector_kind: str | None = None
    sync_interval_minutes: int | None = None


class BankCreate(_BankFields):
    name: str
    kind: str = "fints"


class BankUpdate(_BankFields):
    """Only the fields sent are changed; `password` only when it is not blank."""

    name: str | None = None
    kind: str | None = None


class BankDeleted(BaseModel):
    deleted: int
    accounts_deleted: int
    transactions_deleted: int


class BankLookupOut(BaseModel):
    """What is known about a BLZ: name and BIC from the Bundesbank's data, the
    FinTS address from the imported institute list (null without one)."""

    blz: str
    found: bool
    name: str | None = None
    bic: str | None = None
    fints_url: str | None = None
    fints_version: str | None = None
    city: str | None = None


class InstituteDirectoryOut(BaseModel):
    """The imported institute list: number of institutes with PIN/TAN access,
    the list's own date and when it was imported (nulls before an import)."""

    count: int
    list_date: date | None = None
    imported_at: datetime | None = None
