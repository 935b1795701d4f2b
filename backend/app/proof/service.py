"""The booking proof of one stored booking."""

from __future__ import annotations

from datetime import datetime

from sqlalchemy.orm import Session

from app.transactions.service import transaction_detail


def booking_proof_pdf(db: Session, tx_id: int, now: datetime) -> bytes:
    # reportlab is loaded with the first proof, not when the service starts
    from app.proof.renderer import render_booking_proof

    return render_booking_proof(transaction_detail(db, tx_id), now.astimezone())  # the user's local time
