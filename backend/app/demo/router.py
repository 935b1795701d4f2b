"""HTTP endpoints of the demo ("Ohne Bank ausprobieren") under /api/demo."""

from __future__ import annotations

from fastapi import APIRouter, Depends, Request
from sqlalchemy.orm import Session

from app.auth.deps import require_session
from app.auth.sessions import UserSession
from app.banking.jobs import job_manager
from app.core.db import get_db
from app.demo import service
from app.demo.schemas import DemoRemoved, DemoStatus
from app.sync.service import KIND as SYNC_KIND

router = APIRouter(prefix="/demo", tags=["demo"])


@router.get("", response_model=DemoStatus)
def demo_status(db: Session = Depends(get_db)) -> DemoStatus:
    return service.status(db)


@router.post("", response_model=DemoStatus)
def start_demo(db: Session = Depends(get_db), session: UserSession = Depends(require_session)) -> DemoStatus:
    result = service.start_demo(db, session.key)
    db.commit()
    return result


@router.delete("", response_model=DemoRemoved)
def remove_demo(request: Request, db: Session = Depends(get_db)) -> DemoRemoved:
    for bank in service.demo_connections(db):  # before its bank goes away
        job_manager(request.app).cancel(SYNC_KIND, bank.id, "Die Demo wurde entfernt.")
    result = service.remove_demo(db)
    db.commit()
    return result
