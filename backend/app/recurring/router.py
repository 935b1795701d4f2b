"""HTTP endpoints of the financial plan's recurring payments under /api/recurring."""

from __future__ import annotations

from typing import Annotated

from fastapi import APIRouter, Body, Depends, Query, Request, Response
from sqlalchemy.orm import Session

from app.auth.deps import allow_readonly
from app.core.clock import local_today
from app.core.db import get_db
from app.recurring import service
from app.recurring.schemas import MAX_HORIZON_DAYS, Created, Detected, DueDate, RecurringIn, RecurringOut

router = APIRouter(prefix="/recurring", tags=["recurring"])


def _today(request: Request):
    return local_today(request.app.state.clock)


@router.get("", response_model=list[RecurringOut])
def list_items(request: Request, db: Session = Depends(get_db)) -> list[RecurringOut]:
    return service.listed(db, _today(request))


@router.post("", response_model=RecurringOut, status_code=201)
def create_item(data: RecurringIn, request: Request, db: Session = Depends(get_db)):
    item = service.create_item(db, data, request.app.state.clock())
    db.commit()
    return item


@router.get("/upcoming", response_model=list[DueDate])
def upcoming(request: Request, days: Annotated[int, Query(ge=0, le=MAX_HORIZON_DAYS)] = 90,
             db: Session = Depends(get_db)) -> list[DueDate]:
    return service.upcoming(db, _today(request), days)


# Detection only proposes; nothing is stored, so read-only sessions may run it.
@router.post("/detect", response_model=Detected)
@allow_readonly
def detect(request: Request, min_occurrences: Annotated[int, Query(ge=2, le=100)] = 3,
           db: Session = Depends(get_db)) -> Detected:
    return Detected(candidates=service.detect(db, _today(request), min_occurrences))


@router.post("/from-detect", response_model=Created, status_code=201)
def create_from_detect(request: Request, items: Annotated[list[RecurringIn], Body(max_length=500)],
                       db: Session = Depends(get_db)) -> Created:
    created = service.create_many(db, items, request.app.state.clock())
    db.commit()
    return Created(created=created)


@router.put("/{item_id}", response_model=RecurringOut)
def update_item(item_id: int, data: RecurringIn, db: Session = Depends(get_db)):
    item = service.update_item(db, item_id, data)
    db.commit()
    return item


@router.delete("/{item_id}", status_code=204, response_class=Response)
def delete_item(item_id: int, db: Session = Depends(get_db)) -> Response:
    service.delete_item(db, item_id)
    db.commit()
    return Response(status_code=204)
