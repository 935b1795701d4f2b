"""Wire shapes of payment jobs, the same for transfers and standing orders."""

from __future__ import annotations

from datetime import date
from typing import Annotated

from pydantic import BaseModel, Field


class VopRequest(BaseModel):
    # RCVC match, RVMC close match, RVNM no match, RVNA check not possible, PDNG pending
    verification_result: str | None
    information_for_user: str | None
    # the name the recipient's bank holds (close match)
    close_match_name: str | None = None


class TanForm(BaseModel):
    """How the bank wants the approval given, beyond the challenge text."""

    method_name: str | None = None
    # photoTAN / QR-TAN: the image, base64, with its MIME type
    image: str | None = None
    image_mime: str | None = None
    # chipTAN optical: the frames of the flicker code, each "c d1 d2 d3 d4" as bits
    flicker: list[str] | None = None
    # chipTAN manual: the start code to type into the TAN generator
    start_code: str | None = None
    # the bank asks which TAN medium to use: the names it offers
    media: list[str] | None = None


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
    recipient_name: str | None = None
    recipient_iban: str | None = None
    amount: str | None = None
    scheduled_date: date | None = None
    # a fetch: the number of standing orders read
    count: int | None = None


class ProtocolStep(BaseModel):
    ts: str
    step: str
    detail: str


class ProtocolOut(BaseModel):
    protocol: list[ProtocolStep]


class TanIn(BaseModel):
    tan: Annotated[str, Field(max_length=64)]


class VopAnswer(BaseModel):
    proceed: bool
