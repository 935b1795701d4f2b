"""HTTP endpoints of standing orders under /api/standing-orders."""

from __future__ import annotations

from fastapi import APIRouter, Depends
from sqlalchemy.orm import Session

from app.auth.deps import require_writable
from app.auth.sessions import UserSession
from app.banking.jobs import JobManager
from app.core.clock import Clock, get_clock
from app.core.db import get_db
from app.payments.bank_work import LiveJobs
from app.payments.routes import add_job_routes, jobs_of, live_of
from app.payments.schemas import PaymentJobStatus
from app.standing_orders import service
from app.standing_orders.schemas import CreateIn, JobStarted, ModifyIn, StandingOrderOut

router = APIRouter(prefix="/standing-orders", tags=["standing-orders"])


@router.get("", response_model=list[StandingOrderOut])
def list_orders(account_id: int | None = None, db: Session = Depends(get_db)) -> list:
    return service.list_orders(db, account_id)


@router.post("/sync/{account_id}", response_model=JobStarted, status_code=201)
def fetch(account_id: int, db: Session = Depends(get_db), session: UserSession = Depends(require_writable),
          jobs: JobManager = Depends(jobs_of), live: LiveJobs = Depends(live_of),
          clock: Clock = Depends(get_clock)) -> JobStarted:
    return JobStarted(job_id=service.fetch(db, jobs, live, session, account_id, clock))


@router.post("/create", response_model=JobStarted, status_code=201)
def create(data: CreateIn, db: Session = Depends(get_db), session: UserSession = Depends(require_writable),
           jobs: JobManager = Depends(jobs_of), live: LiveJobs = Depends(live_of),
           clock: Clock = Depends(get_clock)) -> JobStarted:
    return JobStarted(job_id=service.create(db, jobs, live, session, data, clock))


@router.get("/create/status/{job_id}", response_model=PaymentJobStatus)
def create_status(job_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(jobs_of),
                  live: LiveJobs = Depends(live_of)) -> PaymentJobStatus:
    return service.create_status(db, jobs, live, job_id)


@router.post("/{order_id}/modify", response_model=JobStarted)
def modify(order_id: int, data: ModifyIn, db: Session = Depends(get_db),
           session: UserSession = Depends(require_writable), jobs: JobManager = Depends(jobs_of),
           live: LiveJobs = Depends(live_of), clock: Clock = Depends(get_clock)) -> JobStarted:
    return JobStarted(job_id=service.modify(db, jobs, live, session, order_id, data, clock))


@router.get("/{order_id}/modify/status", response_model=PaymentJobStatus)
def modify_status(order_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(jobs_of),
                  live: LiveJobs = Depends(live_of)) -> PaymentJobStatus:
    return service.order_job_status(db, jobs, live, order_id, "modify")


@router.post("/{order_id}/delete", response_model=JobStarted)
def delete(order_id: int, db: Session = Depends(get_db), session: UserSession = Depends(require_writable),
           jobs: JobManager = Depends(jobs_of), live: LiveJobs = Depends(live_of),
           clock: Clock = Depends(get_clock)) -> JobStarted:
    return JobStarted(job_id=service.remove(db, jobs, live, session, order_id, clock))


@router.get("/{order_id}/delete/status", response_model=PaymentJobStatus)
def delete_status(order_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(jobs_of),
                  live: LiveJobs = Depends(live_of)) -> PaymentJobStatus:
    return service.order_job_status(db, jobs, live, order_id, "delete")


# one job, whatever its kind: the same routes as a transfer's
add_job_routes(router, service.RECORD, service.job_status, base="/jobs", id_name="job_id")
