"""HTTP endpoints of transfers and the address book under /api/transfer."""

from __future__ import annotations

from fastapi import APIRouter, Depends, Query, Response
from sqlalchemy.orm import Session

from app.auth.deps import require_writable
from app.auth.sessions import UserSession
from app.banking.jobs import JobManager
from app.core.clock import Clock, bank_today, get_clock
from app.core.db import get_db
from app.payments.bank_work import LiveJobs
from app.payments.routes import add_job_routes, jobs_of, live_of
from app.transfers import service, suggestions, templates
from app.transfers.schemas import (HistoryEntry, Initiated, InitiateIn, RecipientOut, Suggestion, TemplateIn,
                                   TemplateOut, TemplatePatch, TransferIn, ValidationOut)

router = APIRouter(prefix="/transfer", tags=["transfers"])


@router.post("/validate", response_model=ValidationOut)
def validate(data: TransferIn, db: Session = Depends(get_db), clock: Clock = Depends(get_clock)) -> ValidationOut:
    return service.validate(db, data, bank_today(clock))


@router.post("/initiate", response_model=Initiated, status_code=201)
def initiate(data: InitiateIn, db: Session = Depends(get_db), session: UserSession = Depends(require_writable),
             jobs: JobManager = Depends(jobs_of), live: LiveJobs = Depends(live_of),
             clock: Clock = Depends(get_clock)) -> Initiated:
    return Initiated(id=service.initiate(db, jobs, live, session, data, clock))


@router.get("/history", response_model=list[HistoryEntry])
def history(account_id: int | None = None, limit: int = Query(200, ge=1, le=service.HISTORY_MAX),
            db: Session = Depends(get_db)) -> list[HistoryEntry]:
    return service.history(db, account_id, limit)


@router.get("/recipient-suggestions", response_model=list[Suggestion])
def recipient_suggestions(q: str = Query("", max_length=200), db: Session = Depends(get_db)) -> list[Suggestion]:
    return suggestions.suggest(db, q)


# --- address book and templates ----------------------------------------------------------

@router.get("/templates", response_model=list[TemplateOut])
def list_templates(db: Session = Depends(get_db)) -> list:
    return templates.list_templates(db)


@router.post("/templates", response_model=TemplateOut, status_code=201)
def create_template(data: TemplateIn, db: Session = Depends(get_db), clock: Clock = Depends(get_clock)):
    template = templates.create_template(db, data, clock())
    db.commit()
    return template


@router.patch("/templates/{template_id}", response_model=TemplateOut)
def update_template(template_id: int, data: TemplatePatch, db: Session = Depends(get_db)):
    template = templates.update_template(db, template_id, data)
    db.commit()
    return template


@router.delete("/templates/{template_id}", status_code=204)
def delete_template(template_id: int, db: Session = Depends(get_db)) -> Response:
    templates.delete_template(db, template_id)
    db.commit()
    return Response(status_code=204)


@router.get("/recipients", response_model=list[RecipientOut])
def list_recipients(q: str | None = Query(None, max_length=200), category_id: int | None = None,
                    tag: str | None = Query(None, max_length=50), db: Session = Depends(get_db)) -> list[RecipientOut]:
    return templates.list_recipients(db, q, category_id, tag)


@router.get("/recipients/tags", response_model=list[str])
def list_tags(db: Session = Depends(get_db)) -> list[str]:
    return templates.list_tags(db)


# one transfer: after everything above, as `{transfer_id}` takes any first path segment
add_job_routes(router, service.RECORD, service.status, base="", id_name="transfer_id",
               names={"status": "transfer_status", "protocol": "transfer_protocol"})
