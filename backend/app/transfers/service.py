"""SEPA transfers: checks, start as a bank job, status, TAN and payee answers,
cancellation, history and the stored protocol.

A transfer is a row in `transfer_jobs` from the moment it is started; the bank
work runs as a job of the job manager (kind `transfer`, keyed by the row's id)
and writes every state that matters into that row, so the history and the
protocol outlive the process. See `outcome` for the rule that an order reaches
the bank at most once.
"""

from __future__ import annotations

import hashlib
import logging
import secrets
import threading
from datetime import date, datetime, timedelta
from decimal import Decimal
from zoneinfo import ZoneInfo

from sqlalchemy import func, select, update
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.auth import service as auth_service
from app.auth.sessions import UserSession
from app.auth.user_settings import get_profile
from app.banking.connector import (BankAccount, ConnectionInfo, PayeeConfirmationRequired, ProtocolEntry,
                                   TransferOrder, TransferReceipt, connector_for)
from app.banking.jobs import (PAYEE_CONFIRMATION, TAN_REQUIRED, Job, JobCancelled, JobContext, JobFailed,
                              JobManager)
from app.core.clock import Clock
from app.core.db import SessionLocal
from app.core.errors import ApiError
from app.transfers import templates
from app.transfers.bank_work import LiveJob, LiveJobs, Observed, bank_secret, log
from app.transfers.models import TransferJob, TransferProtocolStep
from app.transfers.outcome import NOT_SENT_RESTART, STATUS_UNKNOWN, STATUS_UNKNOWN_CODE, ended_with_error
from app.transfers.schemas import (HistoryEntry, InitiateIn, ProtocolOut, ProtocolStep, TransferIn, TransferStatus,
                                   ValidationOut, VopRequest)
from app.transfers.validation import CheckedOrder, bic_for, check_order

KIND = "transfer"
FINAL = frozenset({"completed", "failed", "cancelled"})
# A second start with the same data within this time is taken for a double
# click or a repeated request and answered with the first job.
DUPLICATE_WINDOW = timedelta(minutes=2)
BANK_TIME_ZONE = ZoneInfo("Europe/Berlin")
HISTORY_MAX = 1000

_start_lock = threading.Lock()
plog = logging.getLogger("zentavo.transfers")


def bank_today(clock: Clock) -> date:
    return clock().astimezone(BANK_TIME_ZONE).date()


def _account(db: Session, account_id: int) -> Account | None:
    return db.get(Account, account_id)


def _account_errors(account: Account | None) -> list[str]:
    if account is None:
        return ["Konto nicht gefunden"]
    if account.bank.kind != "fints":
        return ["Von diesem Konto sind keine Überweisungen möglich (kein FinTS-Bankzugang)"]
    return []


def _checked(db: Session, data: TransferIn, today: date) -> tuple[Account | None, CheckedOrder, list[str]]:
    account = _account(db, data.account_id)
    checked = check_order(data.recipient_iban, data.recipient_name, data.amount, data.purpose,
                          data.scheduled_date, today, account.iban if account else None)
    return account, checked, _account_errors(account) + checked.errors


def validate(db: Session, data: TransferIn, today: date) -> ValidationOut:
    _, checked, errors = _checked(db, data, today)
    return ValidationOut(valid=not errors, iban_formatted=checked.iban_formatted, errors=errors)


def _confirm_app_pin(db: Session, amount: Decimal, app_pin: str | None, now: datetime) -> None:
    threshold = get_profile(db).transfer_pin_threshold
    if amount >= threshold:
        return
    shown = f"{threshold:.2f}".replace(".", ",")
    if not (app_pin or "").strip():
        raise ApiError(422, f"App-PIN erforderlich: Überweisungen unter {shown} € brauchen die App-PIN")
    try:
        auth_service.confirm_pin(db, app_pin, now, "App-PIN falsch")
    except ApiError as exc:
        if exc.status_code == 401:
            raise ApiError(403, exc.detail) from None
        if "App-PIN" not in exc.detail:
            raise ApiError(exc.status_code, f"App-PIN: {exc.detail}", exc.headers) from None
        raise


def _fingerprint(account_id: int, iban: str, name: str, amount: Decimal, purpose: str, when: date | None) -> str:
    text = "\x1f".join([str(account_id), iban, name.casefold(), str(amount), purpose, when.isoformat() if when else ""])
    return hashlib.sha256(text.encode()).hexdigest()


def _recent_same(db: Session, fingerprint: str, now: datetime) -> TransferJob | None:
    """A job with the same data started within the window that is still running
    or may have reached the bank; one that ended before sending does not count."""
    rows = db.scalars(select(TransferJob).where(TransferJob.fingerprint == fingerprint,
                                                TransferJob.created_at >= now - DUPLICATE_WINDOW)
                      .order_by(TransferJob.id.desc()))
    for row in rows:
        if row.status not in FINAL or row.dispatch == "sent":
            return row
    return None


def initiate(db: Session, manager: JobManager, live: LiveJobs, session: UserSession, data: InitiateIn,
             clock: Clock) -> int:
    recover_cut_off(db, live, clock)
    now = clock()
    account, checked, errors = _checked(db, data, bank_today(clock))
    if errors:
        raise ApiError(422, "; ".join(errors))
    _confirm_app_pin(db, checked.amount, data.app_pin, now)
    bank = account.bank
    secret = bank_secret(bank, session)
    fingerprint = _fingerprint(account.id, checked.iban, checked.name, checked.amount, checked.purpose,
                               checked.scheduled_date)
    with _start_lock:
        same = _recent_same(db, fingerprint, now)
        if same is not None:
            plog.info("transfer start repeated within %s: answering job %s", DUPLICATE_WINDOW, same.id)
            return same.id
        row = TransferJob(
            account_id=account.id, bank_id=bank.id, debtor_iban=account.iban, recipient_name=checked.name,
            recipient_iban=checked.iban, recipient_bic=bic_for(checked.iban), amount=checked.amount,
            purpose=checked.purpose or None, scheduled_date=checked.scheduled_date,
            end_to_end_id="ZV" + secrets.token_hex(14).upper(), fingerprint=fingerprint, status="initiated",
            dispatch="pending", created_at=now,
        )
        db.add(row)
        db.commit()
    profile_name = get_profile(db).holder_name or account.holder_name or ""
    order = TransferOrder(
        debtor=BankAccount(iban=account.iban, bic=account.bic, blz=bank.blz, owner_name=profile_name or None),
        debtor_name=profile_name, recipient_name=row.recipient_name, recipient_iban=row.recipient_iban,
        amount=row.amount, purpose=row.purpose or "", recipient_bic=row.recipient_bic,
        end_to_end_id=row.end_to_end_id, execution_date=row.scheduled_date,
    )
    entry = LiveJob(job=None)  # type: ignore[arg-type]  # the job is set right below
    work = _transfer_work(row.id, ConnectionInfo.from_model(bank), secret, order, entry, clock)
    try:
        entry.job = manager.start(KIND, row.id, session, work,
                                  on_finish=lambda job: _after_job(row.id, job, entry, clock))
    except ApiError as exc:
        _write(row.id, status="failed", message=exc.detail, error_code="refused", error_message=exc.detail,
               finished_at=clock())
        raise
    live.add(KIND, row.id, entry)
    plog.info("transfer %s started from account %s (%s)", row.id, account.id,
              "dated " + row.scheduled_date.isoformat() if row.scheduled_date else "immediate")
    return row.id


# --- the work in the job's thread -------------------------------------------------------

def _save_protocol(db: Session, transfer_id: int, entries: list[ProtocolEntry]) -> None:
    stored = db.scalar(select(func.count()).select_from(TransferProtocolStep)
                       .where(TransferProtocolStep.job_id == transfer_id)) or 0
    for seq, entry in enumerate(entries[stored:], start=stored):
        db.add(TransferProtocolStep(job_id=transfer_id, seq=seq, ts=entry.ts, step=entry.step[:200],
                                    detail=entry.detail))


def _write(transfer_id: int, protocol_entries: list[ProtocolEntry] | None = None, **values) -> None:
    with SessionLocal() as db:
        if values:
            db.execute(update(TransferJob).where(TransferJob.id == transfer_id).values(**values))
        if protocol_entries is not None:
            _save_protocol(db, transfer_id, protocol_entries)
        db.commit()


def _transfer_work(transfer_id: int, info: ConnectionInfo, secret: str, order: TransferOrder, entry: LiveJob,
                   clock: Clock):
    def work(ctx: JobContext) -> TransferReceipt | None:
        ctx.progress("connecting", "Verbinde mit der Bank…")
        _write(transfer_id, status="connecting")
        connector = connector_for(info, secret, protocol=ctx.protocol, today=lambda: bank_today(clock))
        sent = False
        try:
            entry.operation = Observed(connector.open_session())
            ctx.drive(entry.operation)
            operation = Observed(connector.transfer(order))
            # recorded and committed before the request that carries the order leaves
            ctx.protocol.add("→ Überweisung an die Bank",
                             f"{order.amount:.2f} EUR an {order.recipient_name}\nIBAN {order.recipient_iban}"
                             + (f"\nAusführung am {order.execution_date:%d.%m.%Y}" if order.execution_date else ""))
            _write(transfer_id, ctx.protocol.entries, dispatch="sent")
            sent = True
            entry.operation = operation
            receipt: TransferReceipt = ctx.drive(operation)
        except (JobFailed, JobCancelled) as exc:
            cancelled = isinstance(exc, JobCancelled)
            outcome = ended_with_error(sent=sent, cancelled=cancelled, code=None if cancelled else exc.code,
                                       message=exc.message_de,
                                       awaiting_app=entry.operation is not None and entry.operation.awaiting_app)
            _finish(transfer_id, outcome.status, outcome.message, outcome.error_code, exc.message_de, ctx, clock)
            raise
        except Exception as exc:
            log.exception("transfer %s: unexpected failure", transfer_id)
            status, message, code = (("failed", STATUS_UNKNOWN, STATUS_UNKNOWN_CODE) if sent else
                                     ("failed", "Interner Fehler bei der Bank-Verbindung", "internal"))
            _finish(transfer_id, status, message, code, f"{type(exc).__name__}", ctx, clock)
            raise JobFailed(message, code) from None
        finally:
            connector.close()
        message = receipt.bank_message or ("Termin-Überweisung angelegt" if order.execution_date
                                           else "Überweisung ausgeführt")
        ctx.protocol.add("✓ Überweisung erfolgreich", message + (f"\nAuftrags-ID {receipt.order_id}"
                                                                 if receipt.order_id else ""))
        _finish(transfer_id, "completed", message, None, None, ctx, clock, receipt=receipt, iban=order.recipient_iban)
        ctx.finish_message(message)
        entry.recorded.set()
        return receipt

    return work


def _finish(transfer_id: int, status: str, message: str, code: str | None, reason: str | None, ctx: JobContext,
            clock: Clock, *, receipt: TransferReceipt | None = None, iban: str | None = None) -> None:
    if code == STATUS_UNKNOWN_CODE:
        ctx.protocol.add("✗ Status unbekannt", f"{reason or ''}\nDer Auftrag wird nicht erneut gesendet.".strip())
    now = clock()
    with SessionLocal() as db:
        values = dict(status=status, message=message, error_code=code if status != "completed" else None,
                      error_message=message if status != "completed" else None, finished_at=now)
        if receipt is not None:
            values.update(bank_order_id=receipt.order_id, vop_result=receipt.vop_result)
        db.execute(update(TransferJob).where(TransferJob.id == transfer_id).values(**values))
        _save_protocol(db, transfer_id, ctx.protocol.entries)
        if iban is not None:
            templates.record_use(db, iban, now)
        db.commit()
    plog.info("transfer %s ended: %s%s", transfer_id, status, f" ({code})" if code else "")


def _after_job(transfer_id: int, job: Job, entry: LiveJob, clock: Clock) -> None:
    """Runs after the manager ended the job: the final protocol lines (the
    manager adds its own) and, if the work could not record its end, the end."""
    with SessionLocal() as db:
        row = db.get(TransferJob, transfer_id)
        if row is not None and row.status not in FINAL:
            outcome = ended_with_error(sent=row.dispatch == "sent", cancelled=job.cancelled, code=job.error_code,
                                       message=job.message, awaiting_app=bool(entry.operation and
                                                                              entry.operation.awaiting_app))
            row.status, row.message, row.error_code = outcome.status, outcome.message, outcome.error_code
            row.error_message, row.finished_at = outcome.message, clock()
        _save_protocol(db, transfer_id, job.protocol.entries)
        db.commit()
    entry.recorded.set()


# --- after a restart ----------------------------------------------------------------------

def recover_cut_off(db: Session, live: LiveJobs, clock: Clock) -> None:
    """Once per process and database: transfers left unfinished by an earlier
    process end now. One that may have reached the bank ends as status unknown
    and is not sent again; one that never left ends as not executed."""
    key = str(db.get_bind().url)
    if key in live.recovered:
        return
    with live.recovery_lock:
        if key in live.recovered:
            return
        rows = db.scalars(select(TransferJob).where(TransferJob.status.not_in(FINAL)))
        now = clock()
        ts = datetime.now().replace(microsecond=0).isoformat()  # local time, like every protocol line
        for row in rows:
            if live.get(KIND, row.id) is not None:
                continue
            sent = row.dispatch == "sent"
            row.status = "failed"
            row.message = row.error_message = STATUS_UNKNOWN if sent else NOT_SENT_RESTART
            row.error_code = STATUS_UNKNOWN_CODE if sent else "interrupted"
            row.finished_at = now
            seq = db.scalar(select(func.count()).select_from(TransferProtocolStep)
                            .where(TransferProtocolStep.job_id == row.id)) or 0
            db.add(TransferProtocolStep(job_id=row.id, seq=seq, ts=ts, step="✗ Unterbrochen", detail=row.message))
            plog.warning("transfer %s was cut off by the end of the service: %s", row.id, row.error_code)
        db.commit()
        live.recovered.add(key)


# --- reading --------------------------------------------------------------------------------

def get_row(db: Session, transfer_id: int) -> TransferJob:
    row = db.get(TransferJob, transfer_id)
    if row is None:
        raise ApiError(404, "Überweisung nicht gefunden")
    return row


def status(db: Session, manager: JobManager, live: LiveJobs, transfer_id: int, clock: Clock) -> TransferStatus:
    recover_cut_off(db, live, clock)
    row = get_row(db, transfer_id)
    state, phase, requires_tan, challenge, vop = row.status, None, False, None, None
    entry = live.get(KIND, transfer_id)
    if state not in FINAL and entry is not None:
        snapshot = manager.status(KIND, transfer_id)
        if snapshot is None or snapshot.finished:
            # the worker writes the end into the row; until then it still works
            if entry.recorded.is_set():
                db.refresh(row)
                state = row.status
            else:
                state = "connecting"
        elif snapshot.status == TAN_REQUIRED:
            state = "tan_polling" if snapshot.decoupled else "tan_requested"
            phase = "login_tan" if entry.tan_kind == "login_tan" else "transfer_tan"
            requires_tan, challenge = not snapshot.decoupled, snapshot.tan_challenge
        elif snapshot.status == PAYEE_CONFIRMATION and snapshot.payee is not None:
            state, vop = "vop_required", _vop_out(snapshot.payee)
        else:
            state = "connecting"
    return TransferStatus(
        id=row.id, status=state, phase=phase, requires_tan_input=requires_tan, tan_challenge=challenge,
        vop_request=vop, recipient_name=row.recipient_name, recipient_iban=row.recipient_iban,
        amount=f"{row.amount:.2f}", scheduled_date=row.scheduled_date,
        message=row.message if state in FINAL else None,
    )


def _vop_out(payee: PayeeConfirmationRequired) -> VopRequest:
    return VopRequest(verification_result=payee.result, information_for_user=payee.explanation,
                      close_match_name=payee.close_match_name)


def protocol(db: Session, live: LiveJobs, transfer_id: int, clock: Clock) -> ProtocolOut:
    recover_cut_off(db, live, clock)
    get_row(db, transfer_id)
    stored = [ProtocolStep(ts=s.ts, step=s.step, detail=s.detail) for s in db.scalars(
        select(TransferProtocolStep).where(TransferProtocolStep.job_id == transfer_id)
        .order_by(TransferProtocolStep.seq))]
    entry = live.get(KIND, transfer_id)
    if entry is not None:
        running = entry.job.protocol.entries
        if len(running) > len(stored):  # a running job: the lines not stored yet as well
            stored += [ProtocolStep(ts=e.ts, step=e.step, detail=e.detail) for e in running[len(stored):]]
    return ProtocolOut(protocol=stored)


def history(db: Session, live: LiveJobs, account_id: int | None, limit: int, clock: Clock) -> list[HistoryEntry]:
    recover_cut_off(db, live, clock)
    query = select(TransferJob).order_by(TransferJob.created_at.desc(), TransferJob.id.desc()).limit(limit)
    if account_id is not None:
        query = query.where(TransferJob.account_id == account_id)
    return [HistoryEntry.model_validate(row) for row in db.scalars(query)]


# --- answers from the user ------------------------------------------------------------------

def _live_or_refuse(db: Session, live: LiveJobs, transfer_id: int) -> LiveJob:
    row = get_row(db, transfer_id)
    entry = live.get(KIND, transfer_id)
    if row.status in FINAL or entry is None or entry.job.finished:
        raise ApiError(409, "Diese Überweisung ist bereits abgeschlossen")
    return entry


def submit_tan(db: Session, manager: JobManager, live: LiveJobs, transfer_id: int, tan: str) -> None:
    _live_or_refuse(db, live, transfer_id)
    manager.submit_tan(KIND, transfer_id, tan)


def confirm_vop(db: Session, manager: JobManager, live: LiveJobs, transfer_id: int, proceed: bool) -> None:
    _live_or_refuse(db, live, transfer_id)
    plog.info("transfer %s: payee check answered with %s", transfer_id, "proceed" if proceed else "cancel")
    manager.confirm_payee(KIND, transfer_id, proceed)


def cancel(db: Session, manager: JobManager, live: LiveJobs, transfer_id: int) -> None:
    _live_or_refuse(db, live, transfer_id)
    manager.cancel(KIND, transfer_id, "Überweisung abgebrochen.")
