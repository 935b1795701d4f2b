"""The routes every kind of payment job answers: status, protocol, TAN, payee
decision and cancel. Each domain router adds them once under its own path."""

from __future__ import annotations

from typing import Callable

from fastapi import APIRouter, Depends, Path, Request, Response
from sqlalchemy.orm import Session

from app.banking.jobs import JobManager, job_manager
from app.core.db import get_db
from app.payments import service as payments
from app.payments.bank_work import LiveJobs, live_jobs
from app.payments.records import JobRecord
from app.payments.schemas import PaymentJobStatus, ProtocolOut, TanIn, VopAnswer
from app.sync.service import checked_tan

# the job's status with the kind's own fields (recipient, amount, …)
StatusReader = Callable[[Session, JobManager, LiveJobs, int], PaymentJobStatus]


def jobs_of(request: Request) -> JobManager:
    return job_manager(request.app)


def live_of(request: Request) -> LiveJobs:
    return live_jobs(request.app)


def add_job_routes(router: APIRouter, record: JobRecord, status: StatusReader, *, base: str, id_name: str,
                   names: dict[str, str] | None = None) -> None:
    """Adds `{base}/{id}/status|protocol|submit-tan|confirm-vop|cancel` to the
    router. `id_name` is the path parameter's name and `names` the route names
    per action, so the published API keeps its parameter and operation names."""
    names = names or {}
    job_path = f"{base}/{{{id_name}}}"
    job_id_param = Path(alias=id_name)

    def job_status(job_id: int = job_id_param, db: Session = Depends(get_db), jobs: JobManager = Depends(jobs_of),
                   live: LiveJobs = Depends(live_of)) -> PaymentJobStatus:
        return status(db, jobs, live, job_id)

    def job_protocol(job_id: int = job_id_param, db: Session = Depends(get_db),
                     live: LiveJobs = Depends(live_of)) -> ProtocolOut:
        return payments.protocol(db, live, record, job_id)

    def submit_tan(body: TanIn, job_id: int = job_id_param, db: Session = Depends(get_db),
                   jobs: JobManager = Depends(jobs_of), live: LiveJobs = Depends(live_of)) -> Response:
        payments.submit_tan(db, jobs, live, record, job_id, checked_tan(body.tan))
        return Response(status_code=204)

    def confirm_vop(body: VopAnswer, job_id: int = job_id_param, db: Session = Depends(get_db),
                    jobs: JobManager = Depends(jobs_of), live: LiveJobs = Depends(live_of)) -> Response:
        payments.confirm_payee(db, jobs, live, record, job_id, body.proceed)
        return Response(status_code=204)

    def cancel(job_id: int = job_id_param, db: Session = Depends(get_db), jobs: JobManager = Depends(jobs_of),
               live: LiveJobs = Depends(live_of)) -> Response:
        payments.cancel(db, jobs, live, record, job_id, record.cancelled)
        return Response(status_code=204)

    router.add_api_route(f"{job_path}/status", job_status, methods=["GET"], response_model=PaymentJobStatus,
                         name=names.get("status", "job_status"))
    router.add_api_route(f"{job_path}/protocol", job_protocol, methods=["GET"], response_model=ProtocolOut,
                         name=names.get("protocol", "job_protocol"))
    router.add_api_route(f"{job_path}/submit-tan", submit_tan, methods=["POST"], status_code=204,
                         name="submit_tan")
    router.add_api_route(f"{job_path}/confirm-vop", confirm_vop, methods=["POST"], status_code=204,
                         name="confirm_vop")
    router.add_api_route(f"{job_path}/cancel", cancel, methods=["POST"], status_code=204, name="cancel")
