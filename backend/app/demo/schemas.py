"""Wire shape of the demo ("Ohne Bank ausprobieren")."""

from __future__ import annotations

from pydantic import BaseModel


class DemoStatus(BaseModel):
    active: bool
    bank_id: int | None  # the demo connection, while the demo is active


class DemoRemoved(BaseModel):
    banks_deleted: int
    accounts_deleted: int
    transactions_deleted: int
