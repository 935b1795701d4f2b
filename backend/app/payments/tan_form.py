"""The bank's TAN request as the page needs it to show the challenge: an
image for photoTAN and QR-TAN, the flicker frames for chipTAN optical, the
start code for chipTAN manual, the media to choose from."""

from __future__ import annotations

import base64
import logging

from app.banking.connector import TanRequired
from app.payments.schemas import TanForm

log = logging.getLogger("zentavo.payments")


def tan_form_of(step: TanRequired | None) -> TanForm | None:
    if step is None:
        return None
    form = TanForm(method_name=step.method_name, media=list(step.media) if step.media else None)
    data, mime = step.challenge_data, step.challenge_mime
    if data and mime and mime.startswith("image/"):
        form.image, form.image_mime = base64.b64encode(data).decode("ascii"), mime
    elif data:
        code = data.decode("ascii", "replace").strip()
        form.flicker = flicker_frames(code)
        if form.flicker is None:
            form.start_code = code
    if step.start_code:
        form.start_code = step.start_code
    return form


def flicker_frames(code: str) -> list[str] | None:
    """The frames of an HHD flicker code (clock bit and four data bits each),
    or None when the code cannot be read as one (the bank's data is shown then
    as a start code to type)."""
    from fints.hhd.flicker import code_to_bitstream  # python-fints' HHD 1.3/1.4 encoder

    if not code or code.startswith("@"):
        return None
    try:
        return code_to_bitstream(code)
    except Exception:  # any odd code: the bank's data stays usable as text
        log.info("challenge data is no readable flicker code (%d characters)", len(code))
        return None
