"""Reading payment jobs and the user's answers to them: status, protocol, TAN,
payee decision and cancel, the same for every kind of payment job."""

from __future__ import annotations

import logging
from typing import Any

from sqlalchemy.orm import Session

from app.banking.connector import PayeeConfirmationRequired
from app.banking.jobs import PAYEE_CONFIRMATION, TAN_REQUIRED, JobManager
from app.core.errors import ApiError
from app.payments.bank_work import LiveJob, LiveJobs
from app.payments.records import FINAL, JobRecord
from app.payments.schemas import PaymentJobStatus, ProtocolOut, ProtocolStep, VopRequest
from app.banking.tan_form import tan_form_of

log = logging.getLogger("zentavo.payments")


def status_of(db: Session, manager: JobManager, live: LiveJobs, record: JobRecord, row: Any,
              **fields: Any) -> PaymentJobStatus:
    """The job's state: from its row once ended, else from the running job.
    `fields` are the kind's own (recipient, amount, …)."""
    state, message = row.status, row.message
    extra: dict[str, Any] = {}
    entry = live.get(record.kind, row.id)
    if state not in FINAL and entry is not None:
        snapshot = manager.status(record.kind, row.id)
        if snapshot is None or snapshot.finished:
            # the worker writes the end into the row; until then it still works
            if entry.recorded.is_set():
                db.refresh(row)
                state, message = row.status, row.message
            else:
                state, message = "connecting", None
        elif snapshot.status == TAN_REQUIRED:
            extra = dict(
                phase="login_tan" if entry.tan_kind == "login_tan" else "transfer_tan",
                requires_tan_input=not snapshot.decoupled, tan_challenge=snapshot.tan_challenge,
                tan_form=tan_form_of(snapshot.tan))
            state, message = ("tan_polling" if snapshot.decoupled else "tan_requested"), snapshot.message
        elif snapshot.status == PAYEE_CONFIRMATION and snapshot.payee is not None:
            state, message, extra = "vop_required", None, dict(vop_request=vop_out(snapshot.payee))
        else:
            state, message = "connecting", snapshot.message
    elif state not in FINAL:
        state = "connecting"  # started a moment ago; its worker is being set up
    if state in FINAL:
        extra["error_code"] = row.error_code
    return PaymentJobStatus(id=row.id, status=state, message=message, **extra, **fields)


def vop_out(payee: PayeeConfirmationRequired) -> VopRequest:
    return VopRequest(verification_result=payee.result, information_for_user=payee.explanation,
                      close_match_name=payee.close_match_name)


def protocol(db: Session, live: LiveJobs, record: JobRecord, job_id: int) -> ProtocolOut:
    record.get(db, job_id)
    stored = record.stored_protocol(db, job_id)
    entry = live.get(record.kind, job_id)
    if entry is not None:
        running = entry.job.protocol.entries
        if len(running) > len(stored):  # a running job: the lines not stored yet as well
            stored += [e.as_dict() for e in running[len(stored):]]
    return ProtocolOut(protocol=[ProtocolStep(**step) for step in stored])


def _live_or_refuse(db: Session, live: LiveJobs, record: JobRecord, job_id: int) -> LiveJob:
    row = record.get(db, job_id)
    entry = live.get(record.kind, job_id)
    if row.status in FINAL or entry is None or entry.job.finished:
        raise ApiError(409, record.finished)
    return entry


def submit_tan(db: Session, manager: JobManager, live: LiveJobs, record: JobRecord, job_id: int, tan: str) -> None:
    _live_or_refuse(db, live, record, job_id)
    manager.submit_tan(record.kind, job_id, tan)


def confirm_payee(db: Session, manager: JobManager, live: LiveJobs, record: JobRecord, job_id: int,
                  proceed: bool) -> None:
    _live_or_refuse(db, live, record, job_id)
    log.info("%s job %s: payee check answered with %s", record.kind, job_id, "proceed" if proceed else "cancel")
    manager.confirm_payee(record.kind, job_id, proceed)


def cancel(db: Session, manager: JobManager, live: LiveJobs, record: JobRecord, job_id: int, reason: str) -> None:
    _live_or_refuse(db, live, record, job_id)
    manager.cancel(record.kind, job_id, reason)
