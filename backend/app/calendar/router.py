"""Calendar endpoints under /api/transactions: the server's calendars and a new appointment."""

from __future__ import annotations

from fastapi import APIRouter, Depends, Request
from pydantic import BaseModel
from sqlalchemy.orm import Session

from app.auth.deps import require_session
from app.auth.sessions import UserSession
from app.calendar import service
from app.calendar.schemas import CalendarEventIn, CalendarList
from app.core.db import get_db

router = APIRouter(prefix="/transactions", tags=["calendar"])


class EventCreated(BaseModel):
    calendar_name: str


@router.get("/calendars", response_model=CalendarList)
def calendars(db: Session = Depends(get_db), session: UserSession = Depends(require_session)) -> CalendarList:
    return CalendarList(calendars=service.calendar_names(db, session))


@router.post("/{tx_id}/calendar-event", response_model=EventCreated, status_code=201)
def create_event(tx_id: int, data: CalendarEventIn, request: Request, db: Session = Depends(get_db),
                 session: UserSession = Depends(require_session)) -> EventCreated:
    name = service.create_appointment(db, session, tx_id, data, request.app.state.clock())
    return EventCreated(calendar_name=name)
