"""Wire shape of the demo ("Ohne Bank ausprobieren")."""

from __future__ import annotations

from pydantic import BaseModel


class DemoTanMethod(BaseModel):
    code: str  # what the demo connection's TAN method is set to
    name: str


class DemoStatus(BaseModel):
    active: bool
    bank_id: int | None  # the demo connection, while the demo is active
    # the TAN methods the demo bank offers, to try each as with a real bank
    tan_methods: list[DemoTanMethod] = []


class DemoRemoved(BaseModel):
    banks_deleted: int
    accounts_deleted: int
    transactions_deleted: int
