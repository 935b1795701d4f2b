"""HTTP endpoints of bank connections under /api/banks."""

from __future__ import annotations

from fastapi import APIRouter, Body, Depends, File, Query, Request, UploadFile
from sqlalchemy.orm import Session

from app.auth.deps import require_session
from app.auth.sessions import UserSession
from app.banks import directory, service
from app.banks.schemas import (BankCreate, BankDeleted, BankLookupOut, BankOut, BankUpdate,
                               InstituteDirectoryOut)
from app.core.clock import Clock, get_clock
from app.core.db import get_db

router = APIRouter(prefix="/banks", tags=["banks"])


@router.get("", response_model=list[BankOut])
def list_banks(db: Session = Depends(get_db)) -> list[BankOut]:
    return [service.bank_out(b) for b in service.list_banks(db)]


@router.get("/lookup", response_model=BankLookupOut)
def lookup_bank(blz: str = Query(..., max_length=20)) -> BankLookupOut:
    return BankLookupOut(**vars(directory.lookup(blz)))


@router.get("/institute-directory", response_model=InstituteDirectoryOut)
def institute_directory() -> InstituteDirectoryOut:
    return InstituteDirectoryOut(**vars(directory.info()))


@router.post("/institute-directory", response_model=InstituteDirectoryOut)
def import_institute_directory(file: UploadFile = File(...), clock: Clock = Depends(get_clock)
                               ) -> InstituteDirectoryOut:
    return InstituteDirectoryOut(**vars(directory.import_list(file.file.read(directory.MAX_BYTES + 1), clock())))


@router.post("", response_model=BankOut, status_code=201)
def create_bank(data: BankCreate, db: Session = Depends(get_db),
                session: UserSession = Depends(require_session)) -> BankOut:
    bank = service.create_bank(db, data, session.key)
    db.commit()
    return service.bank_out(bank)


@router.post("/reorder")
def reorder_banks(bank_ids: list[int] = Body(...), db: Session = Depends(get_db)) -> dict:
    service.reorder_banks(db, bank_ids)
    db.commit()
    return {"ok": True}


@router.patch("/{bank_id}", response_model=BankOut)
def update_bank(bank_id: int, data: BankUpdate, db: Session = Depends(get_db),
                session: UserSession = Depends(require_session)) -> BankOut:
    bank = service.update_bank(db, bank_id, data, session.key)
    db.commit()
    return service.bank_out(bank)


@router.delete("/{bank_id}", response_model=BankDeleted)
def delete_bank(bank_id: int, request: Request, db: Session = Depends(get_db)) -> BankDeleted:
    result = service.delete_bank(db, bank_id)
    db.commit()
    # work of packages above this one that uses the connection stops now (main.py registers it)
    for stop in request.app.state.when_bank_deleted:
        stop(request.app, bank_id)
    return result
