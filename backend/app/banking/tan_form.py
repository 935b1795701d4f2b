"""The bank's TAN request as the page needs it to show the challenge: an
image for photoTAN and QR-TAN, the flicker frames for chipTAN optical, the
start code for chipTAN manual, the TAN media to choose from."""

from __future__ import annotations

import base64
import logging

from pydantic import BaseModel

from app.banking.connector import TanRequired

log = logging.getLogger("zentavo.banking")


class TanForm(BaseModel):
    """How the bank wants the approval given, beyond the challenge text."""

    method_name: str | None = None
    # photoTAN / QR-TAN: the image, base64, with its MIME type
    image: str | None = None
    image_mime: str | None = None
    # chipTAN optical: the frames of the flicker code, five bits each (clock, then four data bits)
    flicker: list[str] | None = None
    # chipTAN manual: the start code to type into the TAN generator
    start_code: str | None = None
    # the bank asks which TAN medium to use; answered with the number (1, 2, …) of one
    media: list[str] | None = None


def tan_form_of(step: TanRequired | None) -> TanForm | None:
    if step is None or step.decoupled:
        return None
    form = TanForm(method_name=step.method_name, start_code=step.start_code, media=list(step.media) or None)
    data, mime = step.challenge_data, step.challenge_mime
    if data and mime and mime.startswith("image/"):
        form.image, form.image_mime = base64.b64encode(data).decode("ascii"), mime
    elif data:
        code = data.decode("ascii", "replace").strip()
        if _manual(step.method_name):
            form.start_code = form.start_code or start_code_of(code)
        else:
            form.flicker = flicker_frames(code)
    return form


def _manual(method_name: str | None) -> bool:
    return "manu" in (method_name or "").casefold()


def flicker_frames(code: str) -> list[str] | None:
    """The frames of an HHD 1.3/1.4 flicker code, or None when the bank's data
    cannot be read as one (its challenge text is then all the page shows)."""
    from fints.hhd.flicker import code_to_bitstream  # python-fints' HHD encoder

    if not code or code.startswith("@"):
        return None
    try:
        return code_to_bitstream(code)
    except Exception:  # an odd code must not end the job
        log.info("challenge data is no readable flicker code (%d characters)", len(code))
        return None


def start_code_of(code: str) -> str | None:
    """The start code inside an HHD code (what chipTAN manual users type first)."""
    from fints.hhd.flicker import parse

    if not code or code.startswith("@"):
        return None
    try:
        return parse(code).startcode.data or None
    except Exception:
        log.info("challenge data holds no readable start code (%d characters)", len(code))
        return None
