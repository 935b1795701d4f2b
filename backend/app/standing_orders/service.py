"""Standing orders: the stored list per account, and the bank jobs that fetch
it and create, change and delete orders at the bank.

Each job is a row in `standing_order_jobs` run on the one payment-job path
(`app.payments`, kind `standing_order`, keyed by that row): the same statuses,
TAN and payee answers, protocol and at-most-once record as a transfer.
"""

from __future__ import annotations

import hashlib
import logging
from dataclasses import replace
from datetime import date, datetime

from sqlalchemy import delete, select, update
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.auth.sessions import UserSession
from app.banking.connector import BankAccount, ConnectionInfo
from app.banking.connector import StandingOrder as BankStandingOrder
from app.banking.jobs import JobManager
from app.core.clock import Clock, bank_today
from app.core.errors import ApiError
from app.core.iban import compact_iban
from app.core.money import german_amount
from app.payments import runner
from app.payments import service as payments
from app.payments.bank_work import LiveJobs, bank_secret
from app.payments.records import FINAL, JobRecord
from app.payments.schemas import PaymentJobStatus
from app.standing_orders.models import StandingOrder, StandingOrderJob, StandingOrderProtocolStep
from app.standing_orders.schemas import CreateIn, ModifyIn
from app.transfers.validation import iban_error, parse_amount, text_errors

log = logging.getLogger("zentavo.standing_orders")

KIND = "standing_order"
RECORD = JobRecord(kind=KIND, model=StandingOrderJob, steps=StandingOrderProtocolStep,
                   not_found="Auftrag nicht gefunden", finished="Dieser Auftrag ist bereits abgeschlossen",
                   cancelled="Auftrag abgebrochen.")

# frequency -> (period, interval) as the bank knows it
_PERIODS = {"weekly": ("W", 1), "biweekly": ("W", 2), "monthly": ("M", 1), "quarterly": ("M", 3),
            "semiannual": ("M", 6), "yearly": ("M", 12)}
_FREQUENCIES = {value: key for key, value in _PERIODS.items()}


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

LAST_DAY_OF_MONTH = 99  # FinTS "ultimo"
# the longest rhythms a FinTS standing order can name
_MAX_INTERVAL = {"M": 12, "W": 52}


def _rhythm(frequency: str, interval: int | None) -> tuple[tuple[str, int] | None, str | None]:
    """((period, interval) as the bank knows it, or None; the German reason)."""
    base = _PERIODS.get(frequency)
    if base is None:
        return None, "Unbekannte Frequenz (erlaubt: wöchentlich, 14-tägig, monatlich, vierteljährlich, halbjährlich, jährlich)"
    times = interval or 1
    unit, every = base[0], base[1] * times
    if times < 1 or every > _MAX_INTERVAL[unit]:
        return None, "Diesen Rhythmus kann ein Dauerauftrag nicht haben"
    return (unit, every), None


def _checked(name: str, iban: str, amount, purpose: str | None, frequency: str, interval: int | None, day: int,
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
    period, problem = _rhythm(frequency, interval)
    if problem:
        errors.append(problem)
    elif period[0] == "W" and not 1 <= day <= 7:
        errors.append("Bei wöchentlichen Daueraufträgen ist der Ausführungstag der Wochentag (1 = Montag bis 7 = Sonntag)")
    elif period[0] == "M" and not (1 <= day <= 30 or day == LAST_DAY_OF_MONTH):
        errors.append("Ausführungstag muss zwischen 1 und 30 liegen oder das Monatsende sein")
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
           account: Account, order_id: int | None, fingerprint: str, order: runner.BankOrder,
           named: BankStandingOrder | None, confirmed: bool = False) -> int:
    """Records the job and runs `order` at the bank after the login; a repeat of
    the same order while it runs answers that job, one after it ended is asked
    about (409) unless `confirmed`."""
    secret = bank_secret(account.bank, session)
    now = clock()
    job_id, repeated = runner.begin(db, RECORD, fingerprint, now, lambda: StandingOrderJob(
        kind=kind, account_id=account.id, order_id=order_id, fingerprint=fingerprint, status="initiated",
        dispatch="pending", created_at=now, recipient_name=named.recipient_name if named else None,
        recipient_iban=named.recipient_iban if named else None, amount=named.amount if named else None),
        confirmed=confirmed, describe=_described)
    if not repeated:
        runner.start(manager, live, session, clock, RECORD, job_id, ConnectionInfo.from_model(account.bank), secret,
                     order)
        log.info("standing order job %s (%s) started for account %s", job_id, kind, account.id)
    return job_id


def _described(row: StandingOrderJob) -> str:
    to = f" an {row.recipient_name}" if row.recipient_name else ""
    if row.kind == "create":
        amount = f" über {german_amount(row.amount)} €" if row.amount is not None else ""
        return f"Der gleiche Dauerauftrag{amount}{to}"
    if row.kind == "modify":
        return f"Die gleiche Änderung des Dauerauftrags{to}"
    return f"Die gleiche Löschung des Dauerauftrags{to}"


def _order_job(make_op, describe: str, on_done) -> runner.BankOrder:
    def done(db: Session, result, now: datetime) -> runner.Completion:
        on_done(db, result, now)
        return runner.Completion("Von der Bank bestätigt", describe)

    return runner.BankOrder(operation=make_op, describe=describe, on_done=done)


def create(db: Session, manager: JobManager, live: LiveJobs, session: UserSession, data: CreateIn,
           clock: Clock) -> int:
    account = _bank_account(db, data.account_id)
    name, iban, amount, purpose, (period, interval) = _checked(
        data.recipient_name, data.recipient_iban, data.amount, data.purpose, data.frequency, data.interval,
        data.execution_day, data.first_execution, data.last_execution, bank_today(clock))
    order = BankStandingOrder(debtor=_debtor(account), debtor_name=account.holder_name or "", recipient_name=name,
                              recipient_iban=iban, amount=amount, purpose=purpose, first_date=data.first_execution,
                              period=period, interval=interval, execution_day=data.execution_day,
                              last_date=data.last_execution, recipient_bic=_bic(iban))

    def stored(session_db: Session, result: BankStandingOrder | None, now: datetime) -> None:
        created = result if isinstance(result, BankStandingOrder) else order
        session_db.add(StandingOrder(account_id=account.id, fetched_at=now,
                                     **_row_values(replace(order, order_id=created.order_id,
                                                           next_date=created.next_date or order.first_date))))

    return _start(db, manager, live, session, clock, kind="create", account=account, order_id=None,
                  fingerprint=_fingerprint("create", account.id, iban, name, amount, purpose, period, interval,
                                           data.execution_day, data.first_execution, data.last_execution),
                  order=_order_job(lambda connector: connector.create_standing_order(order),
                                   f"Neuer Dauerauftrag: {german_amount(amount)} EUR an {name}", stored), named=order,
                  confirmed=data.confirm_duplicate)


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


def _kept(data: ModifyIn, row: StandingOrder, current: BankStandingOrder) -> tuple[str, int | None, int, date | None]:
    """(frequency, interval, execution day, last execution) of a change: what the
    user did not send stays as the bank has it."""
    sent = data.model_fields_set
    frequency = data.frequency if "frequency" in sent and data.frequency else row.frequency
    if "interval" in sent:
        interval = data.interval
    else:
        # a rhythm the form had no name for (every 2 months) stays as the bank has it
        interval = row.interval if frequency == row.frequency else None
    day = data.execution_day if "execution_day" in sent and data.execution_day is not None else current.execution_day
    last = data.last_execution if "last_execution" in sent else row.last_execution
    return frequency, interval, day, last


def modify(db: Session, manager: JobManager, live: LiveJobs, session: UserSession, order_id: int, data: ModifyIn,
           clock: Clock) -> int:
    row = _stored_order(db, order_id)
    account = _bank_account(db, row.account_id)
    current = _bank_order(row, account)
    frequency, interval, day, last = _kept(data, row, current)
    name, iban, amount, purpose, (period, interval) = _checked(
        data.recipient_name, data.recipient_iban, data.amount, data.purpose, frequency, interval, day,
        None, last, bank_today(clock))
    changed = replace(current, recipient_name=name, recipient_iban=iban, amount=amount,
                      purpose=purpose, period=period, interval=interval, execution_day=day,
                      last_date=last, recipient_bic=_bic(iban))

    def stored(session_db: Session, result: BankStandingOrder | None, now: datetime) -> None:
        final = result if isinstance(result, BankStandingOrder) else changed
        values = _row_values(replace(changed, order_id=final.order_id or changed.order_id,
                                     next_date=final.next_date or changed.next_date))
        session_db.execute(update(StandingOrder).where(StandingOrder.id == order_id).values(fetched_at=now, **values))

    return _start(db, manager, live, session, clock, kind="modify", account=account, order_id=order_id,
                  fingerprint=_fingerprint("modify", order_id, iban, name, amount, purpose, period, interval, day, last),
                  order=_order_job(lambda connector: connector.change_standing_order(changed),
                                   f"Dauerauftrag ändern: {german_amount(amount)} EUR an {name}", stored),
                  named=changed, confirmed=data.confirm_duplicate)


def remove(db: Session, manager: JobManager, live: LiveJobs, session: UserSession, order_id: int,
           clock: Clock) -> int:
    row = _stored_order(db, order_id)
    account = _bank_account(db, row.account_id)
    order = _bank_order(row, account)

    def removed(session_db: Session, _result, _now: datetime) -> None:
        session_db.execute(delete(StandingOrder).where(StandingOrder.id == order_id))

    return _start(db, manager, live, session, clock, kind="delete", account=account, order_id=order_id,
                  fingerprint=_fingerprint("delete", order_id, row.bank_order_id),
                  order=_order_job(lambda connector: connector.delete_standing_order(order),
                                   f"Dauerauftrag löschen: {german_amount(row.amount)} EUR an {row.recipient_name}", removed),
                  named=order)


def _bic(iban: str) -> str | None:
    from app.transfers.validation import bic_for

    return bic_for(iban)


# --- fetching from the bank -------------------------------------------------------------------

def fetch(db: Session, manager: JobManager, live: LiveJobs, session: UserSession, account_id: int,
          clock: Clock) -> int:
    """Starts reading the account's standing orders from the bank; they replace
    the stored ones when the job ends. A fetch that runs already for the
    account is answered instead of a second one."""
    account = _bank_account(db, account_id)
    running = db.scalars(select(StandingOrderJob).where(
        StandingOrderJob.kind == "fetch", StandingOrderJob.account_id == account_id,
        StandingOrderJob.status.not_in(FINAL)).order_by(StandingOrderJob.id.desc())).first()
    if running is not None and live.get(KIND, running.id) is not None:
        return running.id
    debtor = _debtor(account)

    def stored(session_db: Session, orders: list[BankStandingOrder], now: datetime) -> runner.Completion:
        session_db.execute(delete(StandingOrder).where(StandingOrder.account_id == account_id))
        session_db.add_all(StandingOrder(account_id=account_id, fetched_at=now, **_row_values(o)) for o in orders)
        log.info("standing orders of account %s fetched: %d", account_id, len(orders))
        return runner.Completion(f"{len(orders)} Daueraufträge abgerufen", values=dict(result_count=len(orders)))

    order = runner.BankOrder(operation=lambda connector: connector.standing_orders(debtor),
                             describe="Daueraufträge abrufen", on_done=stored, sends_order=False,
                             done_step="✓ Daueraufträge abgerufen")
    # a fetch sends nothing: every start is a fresh job
    return _start(db, manager, live, session, clock, kind="fetch", account=account, order_id=None,
                  fingerprint=_fingerprint("fetch", account_id, clock().isoformat()), order=order, named=None)


# --- status ----------------------------------------------------------------------------------

def job_status(db: Session, manager: JobManager, live: LiveJobs, job_id: int) -> PaymentJobStatus:
    return _status(db, manager, live, RECORD.get(db, job_id))


def _status(db: Session, manager: JobManager, live: LiveJobs, row: StandingOrderJob) -> PaymentJobStatus:
    return payments.status_of(db, manager, live, RECORD, row, kind=row.kind, recipient_name=row.recipient_name,
                              recipient_iban=row.recipient_iban,
                              amount=f"{row.amount:.2f}" if row.amount is not None else None,
                              count=row.result_count)


def create_status(db: Session, manager: JobManager, live: LiveJobs, job_id: int) -> PaymentJobStatus:
    row = db.get(StandingOrderJob, job_id)
    if row is None or row.kind != "create":
        raise ApiError(404, "Auftrag nicht gefunden")
    return _status(db, manager, live, row)


def order_job_status(db: Session, manager: JobManager, live: LiveJobs, order_id: int, kind: str) -> PaymentJobStatus:
    """The newest change or deletion job of the order."""
    row = db.scalars(select(StandingOrderJob).where(StandingOrderJob.order_id == order_id,
                                                    StandingOrderJob.kind == kind)
                     .order_by(StandingOrderJob.id.desc())).first()
    if row is None:
        raise ApiError(404, "Kein Auftrag für diesen Dauerauftrag gefunden")
    return _status(db, manager, live, row)
