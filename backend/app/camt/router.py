"""Upload endpoint of CAMT statement files: POST /api/accounts/{id}/import-camt."""

from __future__ import annotations

from fastapi import APIRouter, Depends, File, Request, UploadFile
from sqlalchemy.exc import IntegrityError
from sqlalchemy.orm import Session

from app.camt.parser import MAX_CAMT_BYTES
from app.camt.service import CamtImportResult, import_camt
from app.core.db import get_db
from app.core.errors import ApiError

router = APIRouter(tags=["camt"])


@router.post("/accounts/{account_id}/import-camt", response_model=CamtImportResult)
def import_camt_file(request: Request, account_id: int, file: UploadFile = File(...), db: Session = Depends(get_db)):
    data = file.file.read(MAX_CAMT_BYTES + 1)
    if len(data) > MAX_CAMT_BYTES:
        raise ApiError(413, f"Die Datei ist zu groß (höchstens {MAX_CAMT_BYTES // (1024 * 1024)} MB).")
    try:
        result = import_camt(db, account_id, (file.filename or "upload.xml")[-255:], data, request.app.state.clock())
        db.commit()
    except IntegrityError:
        # another import of the same bookings into this account finished first
        db.rollback()
        raise ApiError(409, "Die Buchungen wurden gerade von einem anderen Import gespeichert. "
                            "Bitte die Datei erneut importieren.") from None
    return result
