"""HTTP endpoints of accounts under /api/accounts."""

from __future__ import annotations

from fastapi import APIRouter, Body, Depends
from sqlalchemy.orm import Session

from app.accounts import service
from app.accounts.schemas import AccountOut, AccountUpdate
from app.core.db import get_db

router = APIRouter(prefix="/accounts", tags=["accounts"])


@router.get("", response_model=list[AccountOut])
def list_accounts(db: Session = Depends(get_db)) -> list:
    return service.list_accounts(db)


@router.post("/reorder")
def reorder_accounts(account_ids: list[int] = Body(...), db: Session = Depends(get_db)) -> dict:
    service.reorder_accounts(db, account_ids)
    db.commit()
    return {"ok": True}


@router.patch("/{account_id}", response_model=AccountOut)
def update_account(account_id: int, data: AccountUpdate, db: Session = Depends(get_db)):
    account = service.update_account(db, account_id, data)
    db.commit()
    return account
