"""HTTP endpoint of the transfer detection under /api/transactions."""

from __future__ import annotations

from fastapi import APIRouter, Depends
from pydantic import BaseModel
from sqlalchemy.orm import Session

from app.core.db import get_db
from app.transfer_pairing.service import detect_transfers

router = APIRouter(prefix="/transactions", tags=["transactions"])


class Paired(BaseModel):
    paired: int


@router.post("/detect-transfers", response_model=Paired)
def detect(db: Session = Depends(get_db)) -> Paired:
    paired = detect_transfers(db)
    db.commit()
    return Paired(paired=paired)
