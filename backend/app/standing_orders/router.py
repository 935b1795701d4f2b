"""HTTP endpoints of standing orders under /api/standing-orders."""

from __future__ import annotations

from fastapi import APIRouter, Depends, Request, Response
from sqlalchemy.orm import Session

from app.auth.deps import require_writable
from app.auth.sessions import UserSession
from app.banking.jobs import JobManager, job_manager
from app.core.clock import Clock, get_clock
from app.core.db import get_db
from app.payments.bank_work import LiveJobs, live_jobs
from app.payments.schemas import PaymentJobStatus, ProtocolOut, TanIn, VopAnswer
from app.standing_orders import service
from app.standing_orders.schemas import CreateIn, JobStarted, ModifyIn, StandingOrderOut
from app.sync.service import checked_tan

router = APIRouter(prefix="/standing-orders", tags=["standing-orders"])


def _jobs(request: Request) -> JobManager:
    return job_manager(request.app)


def _live(request: Request) -> LiveJobs:
    return live_jobs(request.app)


@router.get("", response_model=list[StandingOrderOut])
def list_orders(account_id: int | None = None, db: Session = Depends(get_db)) -> list:
    return service.list_orders(db, account_id)


@router.post("/sync/{account_id}", response_model=JobStarted, status_code=201)
def fetch(account_id: int, db: Session = Depends(get_db), session: UserSession = Depends(require_writable),
          jobs: JobManager = Depends(_jobs), live: LiveJobs = Depends(_live),
          clock: Clock = Depends(get_clock)) -> JobStarted:
    return JobStarted(job_id=service.fetch(db, jobs, live, session, account_id, clock))


@router.post("/create", response_model=JobStarted, status_code=201)
def create(data: CreateIn, db: Session = Depends(get_db), session: UserSession = Depends(require_writable),
           jobs: JobManager = Depends(_jobs), live: LiveJobs = Depends(_live),
           clock: Clock = Depends(get_clock)) -> JobStarted:
    return JobStarted(job_id=service.create(db, jobs, live, session, data, clock))


@router.get("/create/status/{job_id}", response_model=PaymentJobStatus)
def create_status(job_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
                  live: LiveJobs = Depends(_live)) -> PaymentJobStatus:
    return service.create_status(db, jobs, live, job_id)


@router.post("/{order_id}/modify", response_model=JobStarted)
def modify(order_id: int, data: ModifyIn, db: Session = Depends(get_db),
           session: UserSession = Depends(require_writable), jobs: JobManager = Depends(_jobs),
           live: LiveJobs = Depends(_live), clock: Clock = Depends(get_clock)) -> JobStarted:
    return JobStarted(job_id=service.modify(db, jobs, live, session, order_id, data, clock))


@router.get("/{order_id}/modify/status", response_model=PaymentJobStatus)
def modify_status(order_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
                  live: LiveJobs = Depends(_live)) -> PaymentJobStatus:
    return service.order_job_status(db, jobs, live, order_id, "modify")


@router.post("/{order_id}/delete", response_model=JobStarted)
def delete(order_id: int, db: Session = Depends(get_db), session: UserSession = Depends(require_writable),
           jobs: JobManager = Depends(_jobs), live: LiveJobs = Depends(_live),
           clock: Clock = Depends(get_clock)) -> JobStarted:
    return JobStarted(job_id=service.remove(db, jobs, live, session, order_id, clock))


@router.get("/{order_id}/delete/status", response_model=PaymentJobStatus)
def delete_status(order_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
                  live: LiveJobs = Depends(_live)) -> PaymentJobStatus:
    return service.order_job_status(db, jobs, live, order_id, "delete")


# --- one job, whatever its kind: the same routes as a transfer's ------------------------------

@router.get("/jobs/{job_id}/status", response_model=PaymentJobStatus)
def job_status(job_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
               live: LiveJobs = Depends(_live)) -> PaymentJobStatus:
    return service.job_status(db, jobs, live, job_id)


@router.get("/jobs/{job_id}/protocol", response_model=ProtocolOut)
def job_protocol(job_id: int, db: Session = Depends(get_db), live: LiveJobs = Depends(_live)) -> ProtocolOut:
    return service.protocol(db, live, job_id)


@router.post("/jobs/{job_id}/submit-tan", status_code=204)
def submit_tan(job_id: int, body: TanIn, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
               live: LiveJobs = Depends(_live)) -> Response:
    service.submit_tan(db, jobs, live, job_id, checked_tan(body.tan))
    return Response(status_code=204)


@router.post("/jobs/{job_id}/confirm-vop", status_code=204)
def confirm_vop(job_id: int, body: VopAnswer, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
                live: LiveJobs = Depends(_live)) -> Response:
    service.confirm_payee(db, jobs, live, job_id, body.proceed)
    return Response(status_code=204)


@router.post("/jobs/{job_id}/cancel", status_code=204)
def cancel(job_id: int, db: Session = Depends(get_db), jobs: JobManager = Depends(_jobs),
           live: LiveJobs = Depends(_live)) -> Response:
    service.cancel(db, jobs, live, job_id)
    return Response(status_code=204)
