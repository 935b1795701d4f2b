"""HTTP endpoints of standing orders under /api/standing-orders."""

from __future__ import annotations

from fastapi import APIRouter, Depends, Request
from sqlalchemy.orm import Session

from app.auth.deps import require_writable
from app.auth.sessions import UserSession
from app.banking.jobs import JobManager, job_manager
from app.core.clock import Clock, get_clock
from app.core.db import get_db
from app.standing_orders import service
from app.standing_orders.schemas import CreateIn, Fetched, JobStarted, JobStatusOut, ModifyIn, StandingOrderOut
from app.transfers.bank_work import LiveJobs, live_jobs

router = APIRouter(prefix="/standing-orders", tags=["standing-orders"])


def _jobs(request: Request) -> JobManager:
    return job_manager(request.app)


def _live(request: Request) -> LiveJobs:
    return live_jobs(request.app)


@router.get("", response_model=list[StandingOrderOut])
def list_orders(account_id: int | None = None, db: Session = Depends(get_db)) -> list:
    return service.list_orders(db, account_id)


@router.post("/sync/{account_id}", response_model=Fetched)
def fetch(account_id: int, db: Session = Depends(get_db), session: UserSession = Depends(require_writable),
          jobs: JobManager = Depends(_jobs), clock: Clock = Depends(get_clock)) -> Fetched:
    return service.fetch(db, jobs, session, account_id, clock)


@router.post("/create", response_model=JobStarted, status_code=201)
def create(data: CreateIn, db: Session = Depends(get_db), session: UserSession = Depends(require_writable),
           jobs: JobManager = Depends(_jobs), live: LiveJobs = Depends(_live),
           clock: Clock = Depends(get_clock)) -> JobStarted:
    return JobStarted(job_id=service.create(db, jobs, live, session, data, clock))


@router.get("/create/status/{job_id}", response_model=JobStatusOut)
def create_status(job_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
                  live: LiveJobs = Depends(_live), clock: Clock = Depends(get_clock)) -> JobStatusOut:
    return service.create_status(db, jobs, live, job_id, clock)


@router.post("/{order_id}/modify", response_model=JobStarted)
def modify(order_id: int, data: ModifyIn, db: Session = Depends(get_db),
           session: UserSession = Depends(require_writable), jobs: JobManager = Depends(_jobs),
           live: LiveJobs = Depends(_live), clock: Clock = Depends(get_clock)) -> JobStarted:
    return JobStarted(job_id=service.modify(db, jobs, live, session, order_id, data, clock))


@router.get("/{order_id}/modify/status", response_model=JobStatusOut)
def modify_status(order_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
                  live: LiveJobs = Depends(_live), clock: Clock = Depends(get_clock)) -> JobStatusOut:
    return service.order_job_status(db, jobs, live, order_id, "modify", clock)


@router.post("/{order_id}/delete", response_model=JobStarted)
def delete(order_id: int, db: Session = Depends(get_db), session: UserSession = Depends(require_writable),
           jobs: JobManager = Depends(_jobs), live: LiveJobs = Depends(_live),
           clock: Clock = Depends(get_clock)) -> JobStarted:
    return JobStarted(job_id=service.remove(db, jobs, live, session, order_id, clock))


@router.get("/{order_id}/delete/status", response_model=JobStatusOut)
def delete_status(order_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
                  live: LiveJobs = Depends(_live), clock: Clock = Depends(get_clock)) -> JobStatusOut:
    return service.order_job_status(db, jobs, live, order_id, "delete", clock)
