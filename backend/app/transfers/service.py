"""SEPA transfers: checks, start as a bank job, status, TAN and payee answers,
cancellation, history and the stored protocol.

A transfer is a row in `transfer_jobs` from the moment it is started; the bank
work runs on the one payment-job path (`app.payments`, kind `transfer`, keyed
by the row's id), which writes every state that matters into that row, so the
history and the protocol outlive the process.
"""

from __future__ import annotations

import hashlib
import logging
import secrets
from datetime import date, datetime
from decimal import Decimal

from sqlalchemy import select
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.auth import service as auth_service
from app.auth.sessions import UserSession
from app.auth.user_settings import get_profile
from app.banking.connector import BankAccount, ConnectionInfo, TransferOrder, TransferReceipt
from app.banking.jobs import JobManager
from app.core.clock import Clock, bank_today
from app.core.errors import ApiError
from app.core.money import german_amount
from app.payments import runner
from app.payments import service as payments
from app.payments.bank_work import LiveJobs, bank_secret
from app.payments.records import JobRecord
from app.payments.schemas import PaymentJobStatus
from app.transfers import templates
from app.transfers.models import TransferJob, TransferProtocolStep
from app.transfers.schemas import HistoryEntry, InitiateIn, TransferIn, ValidationOut
from app.transfers.validation import CheckedOrder, bic_for, check_order

KIND = "transfer"
RECORD = JobRecord(kind=KIND, model=TransferJob, steps=TransferProtocolStep, not_found="Überweisung nicht gefunden",
                   finished="Diese Überweisung ist bereits abgeschlossen", cancelled="Überweisung abgebrochen.")
HISTORY_MAX = 1000

plog = logging.getLogger("zentavo.transfers")

def _account(db: Session, account_id: int) -> Account | None:
    return db.get(Account, account_id)


def _account_errors(account: Account | None) -> list[str]:
    if account is None:
        return ["Konto nicht gefunden"]
    if account.bank.kind != "fints":
        return ["Von diesem Konto sind keine Überweisungen möglich (kein FinTS-Bank-Zugang)"]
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
    shown = german_amount(threshold)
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


def initiate(db: Session, manager: JobManager, live: LiveJobs, session: UserSession, data: InitiateIn,
             clock: Clock) -> int:
    now = clock()
    account, checked, errors = _checked(db, data, bank_today(clock))
    if errors:
        raise ApiError(422, "; ".join(errors))
    _confirm_app_pin(db, checked.amount, data.app_pin, now)
    bank = account.bank
    secret = bank_secret(bank, session)
    fingerprint = _fingerprint(account.id, checked.iban, checked.name, checked.amount, checked.purpose,
                               checked.scheduled_date)
    transfer_id, repeated = runner.begin(db, RECORD, fingerprint, now, lambda: TransferJob(
        account_id=account.id, bank_id=bank.id, debtor_iban=account.iban, recipient_name=checked.name,
        recipient_iban=checked.iban, recipient_bic=bic_for(checked.iban), amount=checked.amount,
        purpose=checked.purpose or None, scheduled_date=checked.scheduled_date,
        end_to_end_id="ZV" + secrets.token_hex(14).upper(), fingerprint=fingerprint, status="initiated",
        dispatch="pending", created_at=now), confirmed=data.confirm_duplicate, describe=_described)
    if repeated:
        return transfer_id
    row = RECORD.get(db, transfer_id)
    profile_name = get_profile(db).holder_name or account.holder_name or ""
    order = TransferOrder(
        debtor=BankAccount(iban=account.iban, bic=account.bic, blz=bank.blz, owner_name=profile_name or None),
        debtor_name=profile_name, recipient_name=row.recipient_name, recipient_iban=row.recipient_iban,
        amount=row.amount, purpose=row.purpose or "", recipient_bic=row.recipient_bic,
        end_to_end_id=row.end_to_end_id, execution_date=row.scheduled_date,
    )
    runner.start(manager, live, session, clock, RECORD, transfer_id, ConnectionInfo.from_model(bank), secret,
                 _bank_order(order))
    plog.info("transfer %s started from account %s (%s)", transfer_id, account.id,
              "dated " + order.execution_date.isoformat() if order.execution_date else "immediate")
    return transfer_id


def _described(row: TransferJob) -> str:
    amount = f"{row.amount:,.2f}".replace(",", "\x00").replace(".", ",").replace("\x00", ".")
    return f"Die gleiche Überweisung über {amount} € an {row.recipient_name}"


def _bank_order(order: TransferOrder) -> runner.BankOrder:
    def on_done(db: Session, receipt: TransferReceipt, now: datetime) -> runner.Completion:
        templates.record_use(db, order.recipient_iban, now)
        message = receipt.bank_message or ("Termin-Überweisung angelegt" if order.execution_date
                                           else "Überweisung ausgeführt")
        return runner.Completion(message, f"Auftrags-ID {receipt.order_id}" if receipt.order_id else "",
                                 dict(bank_order_id=receipt.order_id, vop_result=receipt.vop_result))

    describe = (f"{german_amount(order.amount)} EUR an {order.recipient_name}\nIBAN {order.recipient_iban}"
                + (f"\nAusführung am {order.execution_date:%d.%m.%Y}" if order.execution_date else ""))
    return runner.BankOrder(operation=lambda connector: connector.transfer(order), describe=describe,
                            on_done=on_done, sent_step="→ Überweisung an die Bank",
                            done_step="✓ Überweisung erfolgreich")


# --- reading --------------------------------------------------------------------------------

def get_row(db: Session, transfer_id: int) -> TransferJob:
    return RECORD.get(db, transfer_id)


def status(db: Session, manager: JobManager, live: LiveJobs, transfer_id: int) -> PaymentJobStatus:
    row = get_row(db, transfer_id)
    return payments.status_of(db, manager, live, RECORD, row, kind=KIND, recipient_name=row.recipient_name,
                              recipient_iban=row.recipient_iban, amount=f"{row.amount:.2f}",
                              scheduled_date=row.scheduled_date)


def history(db: Session, account_id: int | None, limit: int) -> list[HistoryEntry]:
    query = select(TransferJob).order_by(TransferJob.created_at.desc(), TransferJob.id.desc()).limit(limit)
    if account_id is not None:
        query = query.where(TransferJob.account_id == account_id)
    return [HistoryEntry.model_validate(row) for row in db.scalars(query)]
