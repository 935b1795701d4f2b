"""The machine-readable part of a FinTS TAN challenge (HITAN "Challenge HHD_UC").

photoTAN and QR-TAN banks send an image in the DK's matrix layout: two bytes
length and the MIME type in ASCII, then two bytes length and the image.
chipTAN banks send the HHD code as ASCII text. Anything else is passed on as
it came; the challenge text stays the user's guide then.
"""

from __future__ import annotations

from typing import NamedTuple


class ChallengeData(NamedTuple):
    data: bytes | None
    mime: str | None  # set for an image only


def read_challenge(raw: bytes | None) -> ChallengeData:
    """The image and its type for a matrix code, else the bytes and no type."""
    if not raw:
        return ChallengeData(None, None)
    data = bytes(raw)
    if len(data) > 4:
        type_length = int.from_bytes(data[:2], "big")
        mime = data[2:2 + type_length]
        rest = data[2 + type_length:]
        if 0 < type_length <= 100 and len(rest) >= 2 and mime.isascii():
            content_length = int.from_bytes(rest[:2], "big")
            content = rest[2:2 + content_length]
            text = mime.decode("ascii")
            if text.startswith("image/") and content_length == len(content) > 0:
                return ChallengeData(content, text)
    return ChallengeData(data, None)
