"""Download of the booking proof under /api/transactions."""

from __future__ import annotations

from fastapi import APIRouter, Depends, Request, Response
from sqlalchemy.orm import Session

from app.core.db import get_db
from app.proof.service import booking_proof_pdf

router = APIRouter(prefix="/transactions", tags=["transactions"])


@router.get("/{tx_id}/proof-pdf", response_class=Response)
def proof_pdf(tx_id: int, request: Request, db: Session = Depends(get_db)) -> Response:
    pdf = booking_proof_pdf(db, tx_id, request.app.state.clock())
    return Response(pdf, media_type="application/pdf",
                    headers={"Content-Disposition": f'attachment; filename="buchung-{tx_id}.pdf"'})
