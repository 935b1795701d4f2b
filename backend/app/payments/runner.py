"""Starts a payment job and does its work at the bank: log in, record `sent`,
send the order (or read, for a fetch), follow TAN and payee check, and write
the end into the job's row. Transfers and standing orders describe only their
order (`BankOrder`); everything else is this one path.

The order is sent at most once: before the request that carries it leaves,
the row records `sent` and commits; from then on an unclear end is "status
unknown" (see `outcome`). The bank's acknowledgement is recorded the moment
the order's answer arrives, before the dialog end, so a slow or failed HKEND
(or a crash meanwhile) cannot change the result.

The same order twice: while an identical job still runs, a second start joins
it (a double click). When an identical job completed, or ended unknown, within
`REPEAT_WINDOW`, a new start is neither merged nor sent: it is refused with a
409 whose German text names the earlier order, and only a start that confirms
it (`confirmed`) sends the order again as a new job.
"""

from __future__ import annotations

import threading
from collections.abc import Callable
from dataclasses import dataclass, field
from datetime import datetime, timedelta
from typing import Any

from sqlalchemy import select, update
from sqlalchemy.orm import Session

from app.auth.sessions import UserSession
from app.banking.connector import BankConnector, BankErrorCode, BankOperation, ConnectionInfo, connector_for
from app.banking.jobs import CONNECTING, Job, JobCancelled, JobContext, JobFailed, JobManager, NoBankKey
from app.banks.models import BankConnection
from app.core.busy_retry import retried_when_busy
from app.core.clock import BANK_TIME_ZONE, Clock, bank_today
from app.core.db import SessionLocal
from app.core.errors import ApiError
from app.payments.bank_work import LiveJob, LiveJobs, Observed, log
from app.payments.outcome import STATUS_UNKNOWN, STATUS_UNKNOWN_CODE, ended_with_error
from app.payments.records import FINAL, JobRecord

# A start with the same data while the earlier job still runs, within this
# time, is taken for a double click and answered with the running job.
DUPLICATE_WINDOW = timedelta(minutes=10)
# After an identical order completed or ended unknown within this time, a new
# start asks the user first.
REPEAT_WINDOW = timedelta(minutes=10)

_start_lock = threading.Lock()


@dataclass(frozen=True)
class Completion:
    """What a finished order leaves: the message for the user, an optional
    further protocol line and further values for the job's row."""

    message: str
    detail: str = ""
    values: dict[str, Any] = field(default_factory=dict)


@dataclass(frozen=True)
class BankOrder:
    """What one payment job does at the bank after the login."""

    operation: Callable[[BankConnector], BankOperation]
    describe: str  # the protocol line written before the order leaves
    # stores the bank's answer in the given session (committed with the job's end)
    on_done: Callable[[Session, Any, datetime], Completion]
    # False for reading (a fetch): nothing is sent, so nothing can be "unknown"
    sends_order: bool = True
    sent_step: str = "→ Auftrag an die Bank"
    done_step: str = "✓ Auftrag ausgeführt"


def find_repeat(db: Session, record: JobRecord, fingerprint: str, now: datetime) -> Any | None:
    """The latest job with the same data that still runs or may have reached
    the bank; one that ended before sending, or was refused, does not count."""
    window = max(DUPLICATE_WINDOW, REPEAT_WINDOW)
    rows = db.scalars(select(record.model).where(record.model.fingerprint == fingerprint,
                                                 record.model.created_at >= now - window)
                      .order_by(record.model.id.desc()))
    for row in rows:
        if row.status not in FINAL:
            return row
        if _may_have_reached_the_bank(row) and (row.finished_at or row.created_at) >= now - REPEAT_WINDOW:
            return row
    return None


def _may_have_reached_the_bank(row: Any) -> bool:
    """An order job that was sent and not clearly refused (a fetch sends nothing)."""
    if row.dispatch != "sent":
        return False
    return row.status == "completed" or row.error_code == STATUS_UNKNOWN_CODE or row.status == "cancelled"


def repeat_question(row: Any, what: str) -> str:
    """The 409 text for a repeat of an ended order; `what` names the order
    with its article ("Die gleiche Überweisung über 150,00 € an Erika Mustermann")."""
    when = row.created_at.astimezone(BANK_TIME_ZONE).strftime("%d.%m.%Y um %H:%M Uhr")
    if row.status == "completed":
        return f"{what} wurde am {when} bereits an die Bank gesendet und ausgeführt. Trotzdem noch einmal senden?"
    return (f"{what} vom {when} hat den Status „unbekannt“: der Auftrag hat die Bank vielleicht erreicht. "
            f"Bitte zuerst im Online-Banking prüfen, ob er ausgeführt wurde. Trotzdem noch einmal senden?")


def begin(db: Session, record: JobRecord, fingerprint: str, now: datetime, make_row: Callable[[], Any], *,
          confirmed: bool = False, describe: Callable[[Any], str] | None = None) -> tuple[int, bool]:
    """Records a new job; answers (id, False), or (id of the running job, True)
    when the same order still runs. The same order ended as completed or
    unknown within the window raises a 409 with the question for the user,
    unless the start `confirmed` it."""
    with _start_lock:
        same = find_repeat(db, record, fingerprint, now)
        if same is not None and same.status not in FINAL:
            log.info("%s start repeated while job %s runs: joining it", record.kind, same.id)
            return same.id, True
        if same is not None and not confirmed:
            log.info("%s start repeats job %s (%s): asking the user", record.kind, same.id, same.status)
            what = describe(same) if describe is not None else "Der gleiche Auftrag"
            raise ApiError(409, repeat_question(same, what))
        if same is not None:
            log.info("%s start repeats job %s; confirmed by the user, sent as a new order", record.kind, same.id)
        row = make_row()
        db.add(row)
        db.commit()
        return row.id, False


def start(manager: JobManager, live: LiveJobs, session: UserSession, clock: Clock, record: JobRecord, job_id: int,
          info: ConnectionInfo, secret: str, order: BankOrder) -> None:
    """Runs the recorded job `job_id` in a worker thread of the job manager."""
    entry = LiveJob(job=None)  # type: ignore[arg-type]  # the job is set right below
    work = _work(record, job_id, info, secret, order, entry, clock)
    try:
        entry.job = manager.start(record.kind, job_id, session.has_key, work,
                                  on_finish=lambda job: _after_job(record, job_id, job, entry, clock))
    except NoBankKey as exc:
        record.write(job_id, status="failed", message=exc.message_de, error_code=BankErrorCode.REFUSED.value,
                     error_message=exc.message_de, finished_at=clock())
        raise
    live.add(record.kind, job_id, entry)


def _work(record: JobRecord, job_id: int, info: ConnectionInfo, secret: str, order: BankOrder, entry: LiveJob,
          clock: Clock):
    def work(ctx: JobContext) -> Any:
        ctx.progress(CONNECTING, "Verbinde mit der Bank…")
        record.write(job_id, status="connecting")
        connector = connector_for(info, secret, protocol=ctx.protocol, today=lambda: bank_today(clock))
        sent = False
        try:
            entry.operation = Observed(connector.open_session())
            ctx.drive(entry.operation)
            operation = Observed(order.operation(connector))
            if order.sends_order:
                # recorded and committed before the request that carries the order leaves
                ctx.protocol.add(order.sent_step, order.describe)
                record.write(job_id, ctx.protocol.entries, dispatch="sent")
                sent = True
            entry.operation = operation
            result = ctx.drive(operation)
            # recorded as soon as the bank's answer is here, before the dialog end
            completion = _complete(record, job_id, info.id, order, result, ctx, clock)
        except (JobFailed, JobCancelled) as exc:
            cancelled = isinstance(exc, JobCancelled)
            outcome = ended_with_error(sent=sent, cancelled=cancelled, code=None if cancelled else exc.code,
                                       message=exc.message_de,
                                       awaiting_app=entry.operation is not None and entry.operation.awaiting_app)
            _end(record, job_id, outcome.status, outcome.message, outcome.error_code, exc.message_de, ctx, clock)
            raise
        except Exception as exc:
            log.exception("%s job %s: unexpected failure", record.kind, job_id)
            message, code = ((STATUS_UNKNOWN, STATUS_UNKNOWN_CODE) if sent else
                             ("Interner Fehler bei der Verbindung zur Bank", BankErrorCode.INTERNAL.value))
            _end(record, job_id, "failed", message, code, type(exc).__name__, ctx, clock)
            raise JobFailed(message, code) from None
        finally:
            connector.close()
        ctx.finish_message(completion.message)
        return result

    return work


def _complete(record: JobRecord, job_id: int, bank_id: int, order: BankOrder, result: Any, ctx: JobContext,
              clock: Clock) -> Completion:
    noted: list = []  # the protocol line, written once however often the database step runs
    completion = _record_completion(record, job_id, bank_id, order, result, ctx, clock(), noted)
    log.info("%s job %s completed", record.kind, job_id)
    return completion


@retried_when_busy
def _record_completion(record: JobRecord, job_id: int, bank_id: int, order: BankOrder, result: Any,
                       ctx: JobContext, now: datetime, noted: list) -> Completion:
    with SessionLocal() as db:
        completion = order.on_done(db, result, now)
        if not noted:
            noted.append(ctx.protocol.add(order.done_step,
                                          "\n".join(filter(None, [completion.message, completion.detail]))))
        db.execute(update(record.model).where(record.model.id == job_id).values(
            status="completed", message=completion.message, error_code=None, error_message=None, finished_at=now,
            **completion.values))
        record.save_protocol(db, job_id, ctx.protocol.entries)
        if ctx.strong_auth_done:  # the bank took a TAN or an app approval on this connection
            db.execute(update(BankConnection).where(BankConnection.id == bank_id).values(has_sca=True))
        db.commit()
    return completion


def _end(record: JobRecord, job_id: int, status: str, message: str, code: str | None, reason: str | None,
         ctx: JobContext, clock: Clock) -> None:
    if code == STATUS_UNKNOWN_CODE:
        ctx.protocol.add("✗ Status unbekannt", f"{reason or ''}\nDer Auftrag wird nicht erneut gesendet.".strip())
    record.write(job_id, ctx.protocol.entries, status=status, message=message, error_code=code,
                 error_message=message, finished_at=clock())
    log.info("%s job %s ended: %s%s", record.kind, job_id, status, f" ({code})" if code else "")


def _after_job(record: JobRecord, job_id: int, job: Job, entry: LiveJob, clock: Clock) -> None:
    """Runs after the manager ended the job: stores the final protocol lines (the
    manager adds its own) and, if the work could not record its end, the end."""
    _record_end(record, job_id, job, entry, clock)
    entry.recorded.set()


@retried_when_busy
def _record_end(record: JobRecord, job_id: int, job: Job, entry: LiveJob, clock: Clock) -> None:
    with SessionLocal() as db:
        row = db.get(record.model, job_id)
        if row is not None and row.status not in FINAL:
            outcome = ended_with_error(sent=row.dispatch == "sent", cancelled=job.cancelled, code=job.error_code,
                                       message=job.message,
                                       awaiting_app=bool(entry.operation and entry.operation.awaiting_app))
            row.status, row.message, row.error_code = outcome.status, outcome.message, outcome.error_code
            row.error_message, row.finished_at = outcome.message, clock()
        record.save_protocol(db, job_id, job.protocol.entries)
        db.commit()
