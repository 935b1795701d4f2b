"""Standing orders: the stored list per account, fetching it from the bank, and
creating, changing and deleting orders at the bank as jobs.

Each create, change or delete is a row in `standing_order_jobs` and a job of the
job manager (kind `standing_order`, keyed by that row). Like a transfer, the
row records `sent` before the order leaves, and an unclear end is reported as
status unknown instead of being sent again.
"""

from __future__ import annotations

import hashlib
import logging
import threading
from dataclasses import replace
from datetime import date, datetime, timedelta

from sqlalchemy import delete, select, update
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.auth.sessions import UserSession
from app.banking.connector import (BankAccount, ConnectionInfo, Failed, PayeeConfirmationRequired, StepResult,
                                   connector_for)
from app.banking.connector import StandingOrder as BankStandingOrder
from app.banking.jobs import DONE, ERROR, TAN_REQUIRED, JobCancelled, JobContext, JobFailed, JobManager, JobRunning
from app.core.clock import Clock
from app.core.db import SessionLocal
from app.core.errors import ApiError
from app.standing_orders.models import StandingOrder, StandingOrderJob
from app.standing_orders.schemas import CreateIn, Fetched, JobStatusOut, ModifyIn
from app.transfers.bank_work import LiveJob, LiveJobs, Observed, bank_secret
from app.transfers.outcome import NOT_SENT_RESTART, STATUS_UNKNOWN, STATUS_UNKNOWN_CODE, ended_with_error
from app.transfers.service import DUPLICATE_WINDOW, bank_today
from app.transfers.validation import compact_iban, iban_error, parse_amount, text_errors

log = logging.getLogger("zentavo.standing_orders")

KIND = "standing_order"
FETCH_KIND = "standing_order_fetch"
FINAL = frozenset({DONE, ERROR})
# How long the fetch request waits for the bank (including an app approval).
FETCH_WAIT_SECONDS = 130.0

# frequency -> (period, interval) as the bank knows it
_PERIODS = {"weekly": ("W", 1), "biweekly": ("W", 2), "monthly": ("M", 1), "quarterly": ("M", 3),
            "semiannual": ("M", 6), "yearly": ("M", 12)}
_FREQUENCIES = {value: key for key, value in _PERIODS.items()}
_VOP_LABELS = {"RVMC": "Name ähnlich, nicht identisch", "RVNM": "Name passt nicht",
               "RVNA": "Prüfung nicht möglich", "PDNG": "Prüfung noch nicht abgeschlossen"}

_start_lock = threading.Lock()


def list_orders(db: Session, account_id: int | None) -> list[StandingOrder]:
    query = select(StandingOrder).order_by(StandingOrder.account_id, StandingOrder.next_execution,
                                           StandingOrder.id)
    if account_id is not None:
        query = query.where(StandingOrder.account_id == account_id)
    return list(db.scalars(query))


def _bank_account(db: Session, account_id: int) -> Account:
    account = db.get(Account, account_id)
    if account is None:
        raise ApiError(404, "Konto nicht gefunden")
    if account.bank.kind != "fints":
        raise ApiError(422, "Daueraufträge gibt es nur bei Bankkonten mit FinTS-Zugang")
    return account


def _debtor(account: Account) -> BankAccount:
    return BankAccount(iban=account.iban, bic=account.bic, blz=account.bank.blz, owner_name=account.holder_name)


def _frequency_of(order: BankStandingOrder) -> tuple[str, int | None]:
    """(frequency, interval): a known pair is named; other periods keep their base
    with the interval beside it."""
    named = _FREQUENCIES.get((order.period, order.interval))
    if named:
        return named, None
    return ("weekly" if order.period == "W" else "monthly"), order.interval


def _row_values(order: BankStandingOrder) -> dict:
    frequency, interval = _frequency_of(order)
    weekly = order.period == "W"
    return dict(recipient_name=order.recipient_name, recipient_iban=compact_iban(order.recipient_iban),
                recipient_bic=order.recipient_bic, amount=order.amount, purpose=order.purpose or None,
                frequency=frequency, interval=interval,
                day_of_month=None if weekly else order.execution_day, day_of_week=order.execution_day if weekly else None,
                next_execution=order.next_date, first_execution=order.first_date, last_execution=order.last_date,
                bank_order_id=order.order_id)


# --- checks --------------------------------------------------------------------------------

def _checked(name: str, iban: str, amount, purpose: str | None, frequency: str, day: int,
             first: date | None, last: date | None, today: date) -> tuple[str, str, object, str, tuple[str, int]]:
    name = " ".join(name.split())
    errors = text_errors(name, "Empfänger-Name", required=True, limit=70)
    iban = compact_iban(iban)
    problem = iban_error(iban, "IBAN")
    if problem:
        errors.append(problem)
    try:
        amount = parse_amount(amount)
    except ValueError as exc:
        errors.append(str(exc))
    purpose = " ".join((purpose or "").split())
    errors += text_errors(purpose, "Verwendungszweck", required=False, limit=140)
    period = _PERIODS.get(frequency)
    if period is None:
        errors.append("Unbekannte Frequenz (erlaubt: wöchentlich, monatlich, vierteljährlich, halbjährlich, jährlich)")
    elif period[0] == "W" and not 1 <= day <= 7:
        errors.append("Bei wöchentlichen Daueraufträgen ist der Ausführungstag der Wochentag (1 = Montag bis 7 = Sonntag)")
    elif period[0] == "M" and not 1 <= day <= 30:
        errors.append("Ausführungstag muss zwischen 1 und 30 liegen")
    if first is not None and first <= today:
        errors.append("Erste Ausführung muss frühestens morgen sein")
    if last is not None and (last <= today or (first is not None and last < first)):
        errors.append("Letzte Ausführung muss nach der ersten liegen")
    if errors:
        raise ApiError(422, "; ".join(errors))
    return name, iban, amount, purpose, period


def _fingerprint(*parts) -> str:
    return hashlib.sha256("\x1f".join(str(p) for p in parts).encode()).hexdigest()


# --- starting jobs ------------------------------------------------------------------------------

def _start(db: Session, manager: JobManager, live: LiveJobs, session: UserSession, clock: Clock, *, kind: str,
           account: Account, order_id: int | None, fingerprint: str, make_op, describe: str, on_done) -> int:
    """Records the job, then runs `make_op(connector)` at the bank after the login."""
    recover_cut_off(db, live, clock)
    secret = bank_secret(account.bank, session)
    now = clock()
    with _start_lock:
        same = db.scalars(select(StandingOrderJob).where(
            StandingOrderJob.fingerprint == fingerprint, StandingOrderJob.created_at >= now - DUPLICATE_WINDOW)
            .order_by(StandingOrderJob.id.desc())).first()
        if same is not None and (same.status not in FINAL or same.dispatch == "sent"):
            return same.id
        row = StandingOrderJob(kind=kind, account_id=account.id, order_id=order_id, fingerprint=fingerprint,
                               status="sending", dispatch="pending", created_at=now)
        db.add(row)
        db.commit()
    entry = LiveJob(job=None)  # type: ignore[arg-type]  # set right below
    work = _work(row.id, ConnectionInfo.from_model(account.bank), secret, make_op, describe, on_done, entry, clock)
    try:
        entry.job = manager.start(KIND, row.id, session, work, on_finish=lambda job: _after_job(row.id, job, entry, clock))
    except ApiError as exc:
        _end(row.id, ERROR, exc.detail, clock)
        raise
    live.add(KIND, row.id, entry)
    return row.id


def create(db: Session, manager: JobManager, live: LiveJobs, session: UserSession, data: CreateIn,
           clock: Clock) -> int:
    account = _bank_account(db, data.account_id)
    name, iban, amount, purpose, (period, interval) = _checked(
        data.recipient_name, data.recipient_iban, data.amount, data.purpose, data.frequency, data.execution_day,
        data.first_execution, data.last_execution, bank_today(clock))
    order = BankStandingOrder(debtor=_debtor(account), debtor_name=account.holder_name or "", recipient_name=name,
                              recipient_iban=iban, amount=amount, purpose=purpose, first_date=data.first_execution,
                              period=period, interval=interval, execution_day=data.execution_day,
                              last_date=data.last_execution, recipient_bic=_bic(iban))

    def stored(result: BankStandingOrder | None, now: datetime) -> None:
        created = result if isinstance(result, BankStandingOrder) else order
        with SessionLocal() as session_db:
            session_db.add(StandingOrder(account_id=account.id, fetched_at=now,
                                         **_row_values(replace(order, order_id=created.order_id,
                                                               next_date=created.next_date or order.first_date))))
            session_db.commit()

    return _start(db, manager, live, session, clock, kind="create", account=account, order_id=None,
                  fingerprint=_fingerprint("create", account.id, iban, name, amount, purpose, period, interval,
                                           data.execution_day, data.first_execution, data.last_execution),
                  make_op=lambda connector: connector.create_standing_order(order),
                  describe=f"Neuer Dauerauftrag: {amount:.2f} EUR an {name}", on_done=stored)


def _stored_order(db: Session, order_id: int) -> StandingOrder:
    order = db.get(StandingOrder, order_id)
    if order is None:
        raise ApiError(404, "Dauerauftrag nicht gefunden")
    if not order.bank_order_id:
        raise ApiError(409, "Dieser Dauerauftrag hat keine Auftragsnummer der Bank und kann hier nicht "
                            "geändert oder gelöscht werden")
    return order


def _bank_order(row: StandingOrder, account: Account) -> BankStandingOrder:
    period, interval = _PERIODS.get(row.frequency, ("M", 1))
    return BankStandingOrder(
        debtor=_debtor(account), debtor_name=account.holder_name or "", recipient_name=row.recipient_name,
        recipient_iban=row.recipient_iban, amount=row.amount, purpose=row.purpose or "",
        first_date=row.first_execution or row.next_execution, period=period, interval=row.interval or interval,
        execution_day=(row.day_of_week if period == "W" else row.day_of_month) or 1,
        last_date=row.last_execution, recipient_bic=row.recipient_bic, order_id=row.bank_order_id,
        next_date=row.next_execution)


def modify(db: Session, manager: JobManager, live: LiveJobs, session: UserSession, order_id: int, data: ModifyIn,
           clock: Clock) -> int:
    row = _stored_order(db, order_id)
    account = _bank_account(db, row.account_id)
    name, iban, amount, purpose, (period, interval) = _checked(
        data.recipient_name, data.recipient_iban, data.amount, data.purpose, data.frequency, data.execution_day,
        None, data.last_execution, bank_today(clock))
    changed = replace(_bank_order(row, account), recipient_name=name, recipient_iban=iban, amount=amount,
                      purpose=purpose, period=period, interval=interval, execution_day=data.execution_day,
                      last_date=data.last_execution, recipient_bic=_bic(iban))

    def stored(result: BankStandingOrder | None, now: datetime) -> None:
        final = result if isinstance(result, BankStandingOrder) else changed
        values = _row_values(replace(changed, order_id=final.order_id or changed.order_id,
                                     next_date=final.next_date or changed.next_date))
        with SessionLocal() as session_db:
            session_db.execute(update(StandingOrder).where(StandingOrder.id == order_id)
                               .values(fetched_at=now, **values))
            session_db.commit()

    return _start(db, manager, live, session, clock, kind="modify", account=account, order_id=order_id,
                  fingerprint=_fingerprint("modify", order_id, iban, name, amount, purpose, period, interval,
                                           data.execution_day, data.last_execution),
                  make_op=lambda connector: connector.change_standing_order(changed),
                  describe=f"Dauerauftrag ändern: {amount:.2f} EUR an {name}", on_done=stored)


def remove(db: Session, manager: JobManager, live: LiveJobs, session: UserSession, order_id: int,
           clock: Clock) -> int:
    row = _stored_order(db, order_id)
    account = _bank_account(db, row.account_id)
    order = _bank_order(row, account)

    def removed(_result, _now: datetime) -> None:
        with SessionLocal() as session_db:
            session_db.execute(delete(StandingOrder).where(StandingOrder.id == order_id))
            session_db.commit()

    return _start(db, manager, live, session, clock, kind="delete", account=account, order_id=order_id,
                  fingerprint=_fingerprint("delete", order_id, row.bank_order_id),
                  make_op=lambda connector: connector.delete_standing_order(order),
                  describe=f"Dauerauftrag löschen: {row.amount:.2f} EUR an {row.recipient_name}", on_done=removed)


def _bic(iban: str) -> str | None:
    from app.transfers.validation import bic_for

    return bic_for(iban)


# --- the work in the job's thread ---------------------------------------------------------

class _NoPayeeDialog(Observed):
    """The standing order screen has no place to answer the bank's payee check,
    so anything but a match is declined and reported (nothing is executed)."""

    def _seen(self, step: StepResult) -> StepResult:
        step = super()._seen(step)
        if isinstance(step, PayeeConfirmationRequired):
            label = _VOP_LABELS.get(step.result, step.result)
            close = f" (bei der Bank hinterlegt: {step.close_match_name})" if step.close_match_name else ""
            self.inner.protocol.add("🔍 VoP-Ergebnis", f"{label}{close}")
            self.inner.confirm_payee(False)
            return Failed(f"Empfänger-Prüfung der Bank: {label}{close}. Der Auftrag wurde nicht ausgeführt — "
                          f"bitte Name und IBAN prüfen.", "vop_declined")
        return step


def _work(job_id: int, info: ConnectionInfo, secret: str, make_op, describe: str, on_done, entry: LiveJob,
          clock: Clock):
    def work(ctx: JobContext):
        ctx.progress("connecting", "Verbinde mit der Bank…")
        connector = connector_for(info, secret, protocol=ctx.protocol, today=lambda: bank_today(clock))
        sent = False
        try:
            entry.operation = Observed(connector.open_session())
            ctx.drive(entry.operation)
            operation = _NoPayeeDialog(make_op(connector))
            ctx.protocol.add("→ Auftrag an die Bank", describe)
            _mark_sent(job_id)
            sent = True
            entry.operation = operation
            ctx.progress("sending", "Auftrag an die Bank gesendet…")
            result = ctx.drive(operation)
        except (JobFailed, JobCancelled) as exc:
            cancelled = isinstance(exc, JobCancelled)
            outcome = ended_with_error(sent=sent, cancelled=cancelled, code=None if cancelled else exc.code,
                                       message=exc.message_de, awaiting_app=entry.operation.awaiting_app
                                       if entry.operation else False)
            _end(job_id, ERROR, outcome.message, clock)
            entry.recorded.set()
            raise
        except Exception:
            log.exception("standing order job %s: unexpected failure", job_id)
            message = STATUS_UNKNOWN if sent else "Interner Fehler bei der Bank-Verbindung"
            _end(job_id, ERROR, message, clock)
            entry.recorded.set()
            raise JobFailed(message, STATUS_UNKNOWN_CODE if sent else "internal") from None
        finally:
            connector.close()
        on_done(result, clock())
        ctx.protocol.add("✓ Auftrag ausgeführt", describe)
        _end(job_id, DONE, "Von der Bank bestätigt", clock)
        ctx.finish_message("Von der Bank bestätigt")
        entry.recorded.set()
        return None

    return work


def _mark_sent(job_id: int) -> None:
    with SessionLocal() as db:
        db.execute(update(StandingOrderJob).where(StandingOrderJob.id == job_id).values(dispatch="sent"))
        db.commit()


def _end(job_id: int, status: str, message: str, clock: Clock) -> None:
    with SessionLocal() as db:
        db.execute(update(StandingOrderJob).where(StandingOrderJob.id == job_id, StandingOrderJob.status.not_in(FINAL))
                   .values(status=status, message=message, finished_at=clock()))
        db.commit()
    log.info("standing order job %s ended: %s", job_id, status)


def _after_job(job_id: int, job, entry: LiveJob, clock: Clock) -> None:
    if not entry.recorded.is_set():
        with SessionLocal() as db:
            row = db.get(StandingOrderJob, job_id)
            sent = row is not None and row.dispatch == "sent"
        outcome = ended_with_error(sent=sent, cancelled=job.cancelled, code=job.error_code, message=job.message,
                                   awaiting_app=bool(entry.operation and entry.operation.awaiting_app))
        _end(job_id, ERROR if job.status == ERROR else job.status, outcome.message, clock)
        entry.recorded.set()


def recover_cut_off(db: Session, live: LiveJobs, clock: Clock) -> None:
    """Once per process and database: jobs an earlier process left unfinished end
    now, as status unknown when the order may have reached the bank."""
    key = "standing_orders:" + str(db.get_bind().url)
    if key in live.recovered:
        return
    with live.recovery_lock:
        if key in live.recovered:
            return
        for row in db.scalars(select(StandingOrderJob).where(StandingOrderJob.status.not_in(FINAL))):
            if live.get(KIND, row.id) is None:
                row.status = ERROR
                row.message = STATUS_UNKNOWN if row.dispatch == "sent" else NOT_SENT_RESTART
                row.finished_at = clock()
        db.commit()
        live.recovered.add(key)


# --- status ----------------------------------------------------------------------------------

def _status_of(db: Session, manager: JobManager, live: LiveJobs, row: StandingOrderJob) -> JobStatusOut:
    entry = live.get(KIND, row.id)
    if row.status in FINAL or entry is None:
        return JobStatusOut(status=row.status, message=row.message, tan_challenge=None)
    snapshot = manager.status(KIND, row.id)
    if snapshot is None or snapshot.finished:
        if entry.recorded.is_set():
            db.refresh(row)
            return JobStatusOut(status=row.status, message=row.message, tan_challenge=None)
        return JobStatusOut(status="sending", message="Auftrag wird abgeschlossen…", tan_challenge=None)
    if snapshot.status == TAN_REQUIRED:
        message = ("Bitte den Auftrag in der Banking-App freigeben." if snapshot.decoupled
                   else "Die Bank verlangt eine TAN.")
        return JobStatusOut(status="tan_required", message=message, tan_challenge=snapshot.tan_challenge)
    return JobStatusOut(status=snapshot.status, message=snapshot.message, tan_challenge=None)


def create_status(db: Session, manager: JobManager, live: LiveJobs, job_id: int, clock: Clock) -> JobStatusOut:
    recover_cut_off(db, live, clock)
    row = db.get(StandingOrderJob, job_id)
    if row is None or row.kind != "create":
        raise ApiError(404, "Auftrag nicht gefunden")
    return _status_of(db, manager, live, row)


def order_job_status(db: Session, manager: JobManager, live: LiveJobs, order_id: int, kind: str,
                     clock: Clock) -> JobStatusOut:
    """The newest change or deletion job of the order."""
    recover_cut_off(db, live, clock)
    row = db.scalars(select(StandingOrderJob).where(StandingOrderJob.order_id == order_id,
                                                    StandingOrderJob.kind == kind)
                     .order_by(StandingOrderJob.id.desc())).first()
    if row is None:
        raise ApiError(404, "Kein Auftrag für diesen Dauerauftrag gefunden")
    return _status_of(db, manager, live, row)


# --- fetching from the bank -------------------------------------------------------------------

def fetch(db: Session, manager: JobManager, session: UserSession, account_id: int, clock: Clock,
          wait_seconds: float = FETCH_WAIT_SECONDS) -> Fetched:
    """Fetches the account's standing orders and replaces the stored ones. Waits
    for the job (an app approval included) up to `wait_seconds`."""
    account = _bank_account(db, account_id)
    secret = bank_secret(account.bank, session)
    info, debtor = ConnectionInfo.from_model(account.bank), _debtor(account)

    def work(ctx: JobContext) -> int:
        ctx.progress("connecting", "Verbinde mit der Bank…")
        connector = connector_for(info, secret, protocol=ctx.protocol, today=lambda: bank_today(clock))
        try:
            ctx.drive(connector.open_session())
            orders: list[BankStandingOrder] = ctx.drive(connector.standing_orders(debtor))
        finally:
            connector.close()
        now = clock()
        with SessionLocal() as session_db:
            session_db.execute(delete(StandingOrder).where(StandingOrder.account_id == account_id))
            session_db.add_all(StandingOrder(account_id=account_id, fetched_at=now, **_row_values(o)) for o in orders)
            session_db.commit()
        log.info("standing orders of account %s fetched: %d", account_id, len(orders))
        return len(orders)

    done = threading.Event()
    try:
        job = manager.start(FETCH_KIND, account_id, session, work, on_finish=lambda _job: done.set())
    except JobRunning:
        raise ApiError(409, "Die Daueraufträge dieses Kontos werden gerade schon abgerufen") from None
    deadline = datetime.now() + timedelta(seconds=wait_seconds)
    while not done.wait(0.2):
        if datetime.now() >= deadline:
            manager.cancel(FETCH_KIND, account_id, "Keine Antwort bzw. Freigabe innerhalb der Wartezeit.")
            raise ApiError(504, "Die Bank hat nicht rechtzeitig geantwortet bzw. die Freigabe steht noch aus")
    if job.status != DONE:
        raise ApiError(502, job.message or "Abruf der Daueraufträge fehlgeschlagen")
    return Fetched(count=job.result)
