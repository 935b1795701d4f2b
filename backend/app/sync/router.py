"""HTTP endpoints of the bank sync under /api/banks."""

from __future__ import annotations

from fastapi import APIRouter, Depends, Request
from starlette.concurrency import run_in_threadpool
from sqlalchemy.orm import Session

from app.auth.deps import require_session
from app.auth.sessions import UserSession
from app.banking.jobs import JobManager, job_manager
from app.banks.service import get_bank
from app.core.clock import Clock, get_clock
from app.core.db import SessionLocal, get_db
from app.sync import service
from app.sync.schemas import CancelledOut, Submitted, SyncStarted, SyncStatusOut, TanIn

router = APIRouter(prefix="/banks", tags=["sync"])


def _jobs(request: Request) -> JobManager:
    return job_manager(request.app)


@router.post("/sync-all", response_model=SyncStarted)
def sync_all(db: Session = Depends(get_db), session: UserSession = Depends(require_session),
             jobs: JobManager = Depends(_jobs), clock: Clock = Depends(get_clock)) -> SyncStarted:
    return service.sync_all(jobs, db, session, clock)


@router.post("/auto-sync", response_model=SyncStarted)
def auto_sync(db: Session = Depends(get_db), session: UserSession = Depends(require_session),
              jobs: JobManager = Depends(_jobs), clock: Clock = Depends(get_clock)) -> SyncStarted:
    return service.auto_sync(jobs, db, session, clock)


@router.post("/{bank_id}/sync", response_model=SyncStatusOut)
def start_sync(bank_id: int, db: Session = Depends(get_db), session: UserSession = Depends(require_session),
               jobs: JobManager = Depends(_jobs), clock: Clock = Depends(get_clock)) -> SyncStatusOut:
    job = service.start_sync(jobs, db, bank_id, session, clock)
    return service.status_out(job.snapshot())


# Polled every 1.5 s while a sync runs: answered on the event loop from memory,
# without a worker thread; only a connection without a job is looked up.
@router.get("/{bank_id}/sync/status", response_model=SyncStatusOut)
async def sync_status(bank_id: int, request: Request) -> SyncStatusOut:
    status = job_manager(request.app).status(service.KIND, bank_id)
    if status is None:
        await run_in_threadpool(_require_bank, bank_id)  # an unknown connection is a 404, not an idle sync
    return service.status_out(status)


def _require_bank(bank_id: int) -> None:
    with SessionLocal() as db:
        get_bank(db, bank_id)


@router.post("/{bank_id}/sync/submit-tan", response_model=Submitted)
def submit_tan(bank_id: int, body: TanIn, jobs: JobManager = Depends(_jobs)) -> Submitted:
    jobs.submit_tan(service.KIND, bank_id, service.checked_tan(body.tan))
    return Submitted(ok=True)


@router.post("/{bank_id}/sync/cancel", response_model=CancelledOut)
def cancel_sync(bank_id: int, jobs: JobManager = Depends(_jobs)) -> CancelledOut:
    return CancelledOut(cancelled=jobs.cancel(service.KIND, bank_id))
