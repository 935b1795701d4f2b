"""An IBAN as stored and compared: without spaces, in capitals."""

from __future__ import annotations

import functools


@functools.lru_cache(maxsize=32768)  # payees repeat: detection and pairing meet each IBAN many times
def compact_iban(iban: str | None) -> str:
    return "".join((iban or "").split()).upper()
