"""Wire shapes of payment jobs, the same for transfers and standing orders."""

from __future__ import annotations

from datetime import date
from typing import Annotated

from pydantic import BaseModel, Field

from app.banking.protocol_step import ProtocolStep
from app.banking.tan_form import TanForm


class VopRequest(BaseModel):
    # RCVC match, RVMC close match, RVNM no match, RVNA check not possible, PDNG pending
    verification_result: str | None
    information_for_user: str | None
    # the name the recipient's bank holds (close match)
    close_match_name: str | None = None


class PaymentJobStatus(BaseModel):
    id: int
    kind: str  # transfer | create | modify | delete | fetch
    # initiated | connecting | tan_requested | tan_polling | vop_required | completed | failed | cancelled
    status: str
    phase: str | None = None  # login_tan | transfer_tan (the order's approval)
    requires_tan_input: bool = False
    tan_challenge: str | None = None
    tan_form: TanForm | None = None
    vop_request: VopRequest | None = None
    message: str | None = None
    # once ended with an error: why (e.g. status_unknown: the order may have reached the bank)
    error_code: str | None = None
    recipient_name: str | None = None
    recipient_iban: str | None = None
    amount: str | None = None
    scheduled_date: date | None = None
    # a fetch: the number of standing orders read
    count: int | None = None


class ProtocolOut(BaseModel):
    protocol: list[ProtocolStep]


class TanIn(BaseModel):
    tan: Annotated[str, Field(max_length=64)]


class VopAnswer(BaseModel):
    proceed: bool
