"""Upload endpoints of CAMT statement files: into a chosen account
(POST /api/accounts/{id}/import-camt), or into the accounts the file names,
created where needed (POST /api/accounts/import-camt)."""

from __future__ import annotations

from fastapi import APIRouter, Depends, File, Request, UploadFile
from sqlalchemy.exc import IntegrityError
from sqlalchemy.orm import Session

from app.camt import file_accounts
from app.camt.file_accounts import CamtFileImportResult
from app.camt.parser import MAX_CAMT_BYTES
from app.camt.service import CamtImportResult, import_camt
from app.core.db import get_db
from app.core.errors import ApiError

router = APIRouter(tags=["camt"])


_CONCURRENT_IMPORT = ("Die Buchungen wurden gerade von einem anderen Import gespeichert. "
                      "Bitte die Datei erneut importieren.")


def _read_upload(file: UploadFile) -> bytes:
    data = file.file.read(MAX_CAMT_BYTES + 1)
    if len(data) > MAX_CAMT_BYTES:
        raise ApiError(413, f"Die Datei ist zu groß (höchstens {MAX_CAMT_BYTES // (1024 * 1024)} MB).")
    return data


def _filename(file: UploadFile) -> str:
    return (file.filename or "upload.xml")[-255:]


@router.post("/accounts/import-camt", response_model=CamtFileImportResult)
def import_camt_with_accounts(request: Request, file: UploadFile = File(...), db: Session = Depends(get_db)):
    data = _read_upload(file)
    try:
        result = file_accounts.import_camt_file(db, _filename(file), data, request.app.state.clock())
        db.commit()
    except IntegrityError:
        # another import created the account or stored the bookings first
        db.rollback()
        raise ApiError(409, _CONCURRENT_IMPORT) from None
    return result


@router.post("/accounts/{account_id}/import-camt", response_model=CamtImportResult)
def import_camt_file(request: Request, account_id: int, file: UploadFile = File(...), db: Session = Depends(get_db)):
    data = _read_upload(file)
    try:
        result = import_camt(db, account_id, _filename(file), data, request.app.state.clock())
        db.commit()
    except IntegrityError:
        # another import of the same bookings into this account finished first
        db.rollback()
        raise ApiError(409, _CONCURRENT_IMPORT) from None
    return result
