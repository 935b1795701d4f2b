"""The stable fingerprint of a booking that keeps an import from storing it twice."""

from __future__ import annotations

import hashlib
from datetime import date
from decimal import Decimal

from app.core.iban import compact_iban
from app.core.money import CENT


def dedup_hash(booking_date: date, amount: Decimal, counterparty_iban: str | None, reference: str | None,
               purpose: str | None, occurrence: int = 0) -> str:
    """Hash over booking date, amount, counterparty IBAN, the bank's reference and
    the purpose. `occurrence` tells apart bookings that agree in all of these
    within one statement (two equal card payments on one day): the n-th such
    booking gets n, so a second import of the same statement finds the same hashes."""
    parts = [
        booking_date.isoformat(),
        str(Decimal(amount).quantize(CENT)),
        compact_iban(counterparty_iban),
        " ".join((reference or "").split()),
        " ".join((purpose or "").split()),
    ]
    if occurrence:
        parts.append(str(occurrence))
    return hashlib.sha256("\x1f".join(parts).encode()).hexdigest()
