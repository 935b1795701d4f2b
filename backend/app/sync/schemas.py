"""Wire shapes of the bank sync endpoints."""

from __future__ import annotations

from datetime import datetime

from pydantic import BaseModel, Field

from app.banking.protocol_step import ProtocolStep
from app.banking.tan_form import TanForm


class AccountOutcomeOut(BaseModel):
    """How one account fared in a finished sync."""

    iban: str
    label: str
    status: str  # synced | failed | skipped
    account_id: int | None = None
    new_transactions: int = 0
    # bank: the bank's balance; statement: the statement's closing balance; kept: the last known one stays
    balance_source: str | None = None
    reason: str | None = None
    iban_valid: bool = True


class SyncStatusOut(BaseModel):
    status: str
    message: str | None = None
    tan_challenge: str | None = None
    # true: the bank waits for an approval in its app, no code to type
    decoupled: bool = False
    # image, flicker code or start code of a typed TAN's challenge
    tan_form: TanForm | None = None
    new_transactions: int | None = None
    protocol: list[ProtocolStep] = []
    # after the end: one entry per account, and the bank's notes for the user
    accounts: list[AccountOutcomeOut] = []
    hints: list[str] = []
    # when the sync ended (UTC); none while it runs
    finished_at: datetime | None = None


class TanIn(BaseModel):
    tan: str = Field(max_length=64)


class Submitted(BaseModel):
    ok: bool


class CancelledOut(BaseModel):
    cancelled: bool


class SyncStarted(BaseModel):
    """Connections whose sync was started, and those left out."""

    triggered: list[int]
    skipped: list[int]
