"""Reading the machine part of a TAN challenge, tolerant of what banks send."""

import base64

import pytest

from app.banking.connector import TanRequired
from app.banking.fints.challenge import read_challenge
from app.banking.tan_form import tan_form_of
from app.demo_bank.tan_forms import FLICKER_CODE, demo_png, matrix

PNG = demo_png("photo")


@pytest.mark.parametrize("raw, expected", [
    (None, (None, None)),
    (b"", (None, None)),
    (matrix("image/png", PNG), (PNG, "image/png")),
    (FLICKER_CODE.encode(), (FLICKER_CODE.encode(), None)),
    # a length that promises more image than came: passed on as it is, not cut
    (matrix("image/png", PNG)[:40], (matrix("image/png", PNG)[:40], None)),
    (matrix("text/plain", b"hallo"), (matrix("text/plain", b"hallo"), None)),
])
def test_matrix_images_are_recognised_and_everything_else_passes(raw, expected):
    assert read_challenge(raw) == expected


def _typed(method: str, data: bytes | None, mime: str | None = None) -> TanRequired:
    return TanRequired("Bitte TAN eingeben", False, "order_tan", method_name=method, challenge_data=data,
                       challenge_mime=mime)


def test_forms_by_what_the_bank_sent():
    image = tan_form_of(_typed("photoTAN", PNG, "image/png"))
    assert (base64.b64decode(image.image), image.image_mime, image.flicker) == (PNG, "image/png", None)
    flicker = tan_form_of(_typed("chipTAN optisch", FLICKER_CODE.encode()))
    assert flicker.flicker[:7] == ["10000", "00000", "11111", "01111", "11111", "01111", "11111"]
    manual = tan_form_of(_typed("chipTAN manuell", FLICKER_CODE.encode()))
    assert (manual.start_code, manual.flicker) == ("2045201998", None)
    # unreadable codes leave only the challenge text, they never end the job
    assert tan_form_of(_typed("chipTAN optisch", b"12xx")).flicker is None
    assert tan_form_of(_typed("chipTAN manuell", b"@12@")).start_code is None
    assert tan_form_of(TanRequired("In der App freigeben", True, "order_tan")) is None
