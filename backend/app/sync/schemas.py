"""Wire shapes of the bank sync endpoints."""

from __future__ import annotations

from pydantic import BaseModel, Field


class SyncStatusOut(BaseModel):
    status: str
    message: str | None = None
    tan_challenge: str | None = None
    # true: the bank waits for an approval in its app, no code to type
    decoupled: bool = False
    new_transactions: int | None = None
    protocol: list[dict[str, str]] = []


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
