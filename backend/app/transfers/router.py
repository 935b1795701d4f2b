"""HTTP endpoints of transfers and the address book under /api/transfer."""

from __future__ import annotations

from fastapi import APIRouter, Depends, Query, Request, Response
from sqlalchemy.orm import Session

from app.auth.deps import require_writable
from app.auth.sessions import UserSession
from app.banking.jobs import JobManager, job_manager
from app.core.clock import Clock, get_clock
from app.core.db import get_db
from app.payments.bank_work import LiveJobs, bank_today, live_jobs
from app.payments.schemas import PaymentJobStatus, ProtocolOut, TanIn, VopAnswer
from app.sync.service import checked_tan
from app.transfers import service, suggestions, templates
from app.transfers.schemas import (HistoryEntry, Initiated, InitiateIn, RecipientOut, Suggestion, TemplateIn,
                                   TemplateOut, TemplatePatch, TransferIn, ValidationOut)

router = APIRouter(prefix="/transfer", tags=["transfers"])


def _jobs(request: Request) -> JobManager:
    return job_manager(request.app)


def _live(request: Request) -> LiveJobs:
    return live_jobs(request.app)


@router.post("/validate", response_model=ValidationOut)
def validate(data: TransferIn, db: Session = Depends(get_db), clock: Clock = Depends(get_clock)) -> ValidationOut:
    return service.validate(db, data, bank_today(clock))


@router.post("/initiate", response_model=Initiated, status_code=201)
def initiate(data: InitiateIn, db: Session = Depends(get_db), session: UserSession = Depends(require_writable),
             jobs: JobManager = Depends(_jobs), live: LiveJobs = Depends(_live),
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


# --- one transfer -------------------------------------------------------------------------

@router.get("/{transfer_id}/status", response_model=PaymentJobStatus)
def transfer_status(transfer_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
                    live: LiveJobs = Depends(_live)) -> PaymentJobStatus:
    return service.status(db, jobs, live, transfer_id)


@router.get("/{transfer_id}/protocol", response_model=ProtocolOut)
def transfer_protocol(transfer_id: int, db: Session = Depends(get_db), live: LiveJobs = Depends(_live)) -> ProtocolOut:
    return service.protocol(db, live, transfer_id)


@router.post("/{transfer_id}/submit-tan", status_code=204)
def submit_tan(transfer_id: int, body: TanIn, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
               live: LiveJobs = Depends(_live)) -> Response:
    service.submit_tan(db, jobs, live, transfer_id, checked_tan(body.tan))
    return Response(status_code=204)


@router.post("/{transfer_id}/confirm-vop", status_code=204)
def confirm_vop(transfer_id: int, body: VopAnswer, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
                live: LiveJobs = Depends(_live)) -> Response:
    service.confirm_vop(db, jobs, live, transfer_id, body.proceed)
    return Response(status_code=204)


@router.post("/{transfer_id}/cancel", status_code=204)
def cancel(transfer_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
           live: LiveJobs = Depends(_live)) -> Response:
    service.cancel(db, jobs, live, transfer_id)
    return Response(status_code=204)
