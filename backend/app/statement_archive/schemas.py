"""Wire shapes of the statement archive."""

from __future__ import annotations

from datetime import date, datetime

from pydantic import BaseModel


class ArchivedStatementOut(BaseModel):
    id: int
    account_id: int
    source: str  # bank | import
    kind: str  # pdf | camt | mt940 | other
    year: int
    number: int | None
    period_from: date | None
    period_to: date | None
    created_on: date | None
    filename: str
    size: int
    fetched_at: datetime
    # null: the bank wants no receipt; false: the receipt is still to be sent
    acknowledged: bool | None
