"""One line of a bank job's step protocol as the page receives it, the same
for a sync and for a payment job."""

from __future__ import annotations

from pydantic import BaseModel


class ProtocolStep(BaseModel):
    ts: str  # ISO 8601, local time without zone
    step: str
    detail: str
