"""Bank sync of one connection, run as a bank job of kind "sync".

A sync logs in, reads the bank's SEPA account list (creating the accounts not
known yet), reads balances, fetches the bookings of each account from a few
days before its newest stored booking (the first time as far back as the bank
allows, at most 365 days) and stores new bookings through the same path as a
statement import. After a successful run it records the time and, when the
bank asked for a TAN or an app approval, that strong authentication works.

Each account's bookings are stored in their own short transaction, so the
database is never held while the bank is asked.
"""

from __future__ import annotations

import logging
from dataclasses import dataclass
from datetime import date, datetime, timedelta
from zoneinfo import ZoneInfo

from sqlalchemy import exists, select
from sqlalchemy.exc import IntegrityError
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.accounts.service import create_account, normalize_iban
from app.auth.sessions import UserSession
from app.banking.connector import BankAccount, Balance, ConnectionInfo, Statement, connector_for
from app.banking.jobs import (ERROR, IDLE, Job, JobContext, JobFailed, JobManager, JobRunning, JobStatus)
from app.banks.models import BankConnection
from app.banks.service import get_bank, list_banks, open_secret
from app.core.clock import Clock
from app.core.db import SessionLocal
from app.core.errors import ApiError
from app.sync.schemas import SyncStarted, SyncStatusOut
from app.transactions.models import Transaction
from app.transactions.store import numbered_hashes, store_bookings

log = logging.getLogger("zentavo.sync")

KIND = "sync"
FETCHING_ACCOUNTS = "fetching_accounts"
FETCHING_TRANSACTIONS = "fetching_transactions"
FIRST_SYNC_DAYS = 365
OVERLAP_DAYS = 3
BANK_TIME_ZONE = ZoneInfo("Europe/Berlin")
# failures after which an automatic sync would only repeat them at the bank
# (a wrong PIN retried every few minutes locks the online banking)
_NO_AUTOMATIC_RETRY = frozenset({"wrong_pin", "pin_locked", "locked", "invalid_client"})



@dataclass(frozen=True)
class SyncResult:
    new_transactions: int
    duplicates: int
    accounts_created: int


# --- starting ---------------------------------------------------------------------------------

def start_sync(manager: JobManager, db: Session, bank_id: int, session: UserSession, clock: Clock, *,
               only_auto_sync: bool = False) -> Job:
    """Starts the sync of one connection; a sync that runs already is answered
    instead of a second one. `only_auto_sync` leaves out accounts the user
    excluded from collective fetches."""
    bank = get_bank(db, bank_id)
    running = manager.get(KIND, bank.id)
    if running is not None and not running.finished:
        return running
    secret = open_secret(bank, session.key)
    work = _sync_work(ConnectionInfo.from_model(bank), secret, clock, only_auto_sync)
    try:
        return manager.start(KIND, bank.id, session, work)
    except JobRunning as exc:  # started by another request meanwhile
        return exc.job


def sync_all(manager: JobManager, db: Session, session: UserSession, clock: Clock) -> SyncStarted:
    """Starts every connection with at least one account marked for collective fetches."""
    triggered, skipped = [], []
    for bank in list_banks(db):
        has_auto_account = db.scalar(select(exists().where(Account.bank_id == bank.id, Account.auto_sync.is_(True))))
        if not has_auto_account or manager.running(KIND, bank.id) or bank.secret_encrypted is None:
            skipped.append(bank.id)
            continue
        _start_or_skip(manager, db, bank, session, clock, triggered, skipped)
    log.info("sync-all: %d started, %d skipped", len(triggered), len(skipped))
    return SyncStarted(triggered=triggered, skipped=skipped)


def auto_sync(manager: JobManager, db: Session, session: UserSession, clock: Clock) -> SyncStarted:
    """Starts the connections whose interval has passed since their last
    successful sync. A failed automatic run is not repeated before the next
    interval, and not at all after a refused PIN."""
    now = clock()
    triggered, skipped = [], []
    for bank in list_banks(db):
        interval = bank.sync_interval_minutes or 0
        if interval <= 0:
            continue
        period = timedelta(minutes=interval)
        if bank.last_sync_at is not None and now - bank.last_sync_at < period:
            continue
        last = manager.get(KIND, bank.id)
        if last is not None and not last.finished:
            skipped.append(bank.id)
            continue
        if last is not None and last.status == ERROR and (
                last.error_code in _NO_AUTOMATIC_RETRY or now - last.started_at < period):
            skipped.append(bank.id)
            continue
        if bank.secret_encrypted is None:
            skipped.append(bank.id)
            continue
        _start_or_skip(manager, db, bank, session, clock, triggered, skipped)
    if triggered:
        log.info("auto-sync: started %s", triggered)
    return SyncStarted(triggered=triggered, skipped=skipped)


def _start_or_skip(manager: JobManager, db: Session, bank: BankConnection, session: UserSession, clock: Clock,
                   triggered: list[int], skipped: list[int]) -> None:
    try:
        secret = open_secret(bank, session.key)
        manager.start(KIND, bank.id, session, _sync_work(ConnectionInfo.from_model(bank), secret, clock, True))
    except (ApiError, JobRunning):
        skipped.append(bank.id)
    else:
        triggered.append(bank.id)


def checked_tan(tan: str) -> str:
    tan = tan.strip()
    if not tan:
        raise ApiError(422, "Bitte die TAN eingeben.")
    if not tan.isprintable() or any(c.isspace() for c in tan):
        raise ApiError(422, "Die TAN enthält ungültige Zeichen.")
    return tan


# --- status -----------------------------------------------------------------------------------

def status_out(status: JobStatus | None) -> SyncStatusOut:
    if status is None:
        return SyncStatusOut(status=IDLE)
    return SyncStatusOut(status=status.status, message=status.message, tan_challenge=status.tan_challenge,
                         decoupled=status.decoupled, new_transactions=status.new_transactions,
                         protocol=status.protocol)


# --- the work in the job's thread -----------------------------------------------------------------

def _sync_work(info: ConnectionInfo, secret: str, clock: Clock, only_auto_sync: bool):
    def work(ctx: JobContext) -> SyncResult:
        ctx.progress("connecting", f"Verbinde mit {info.name}…")
        connector = connector_for(info, secret, protocol=ctx.protocol)
        try:
            ctx.drive(connector.open_session())
            ctx.progress(FETCHING_ACCOUNTS, "Konten werden geladen…")
            offered = [a for a in ctx.drive(connector.accounts()) if a.iban]
            targets, created = _ensure_accounts(info.id, offered, only_auto_sync)
            ctx.progress(FETCHING_TRANSACTIONS, "Salden werden geladen…", new_transactions=0)
            balances = {normalize_iban(b.iban): b for b in ctx.drive(connector.balances([t for t, _ in targets]))}
            today = clock().astimezone(BANK_TIME_ZONE).date()
            total_new = total_dup = 0
            for bank_account, account_id in targets:
                since = _fetch_start(account_id, today)
                ctx.progress(FETCHING_TRANSACTIONS,
                             f"{bank_account.product_name or bank_account.iban}: Buchungen ab {since:%d.%m.%Y}…")
                statement: Statement = ctx.drive(connector.bookings(bank_account, since, today))
                ctx.check()
                new, dup = _store(account_id, statement, balances.get(normalize_iban(bank_account.iban)), clock)
                total_new += new
                total_dup += dup
                ctx.progress(FETCHING_TRANSACTIONS, f"{new} neue Buchungen für {bank_account.iban}",
                             new_transactions=total_new)
            _record_success(info.id, clock(), ctx.strong_auth_done)
        finally:
            connector.close()
        ctx.finish_message(f"{total_new} neu, {total_dup} schon vorhanden"
                           + (f", {created} Konten angelegt." if created else "."))
        log.info("sync of connection %s: %d new, %d duplicates, %d accounts created",
                 info.id, total_new, total_dup, created)
        return SyncResult(total_new, total_dup, created)

    return work


def _ensure_accounts(bank_id: int, offered: list[BankAccount],
                     only_auto_sync: bool) -> tuple[list[tuple[BankAccount, int]], int]:
    """Creates the accounts not known yet; answers (bank account, account id) for
    each account to fetch and the number created."""
    with SessionLocal() as db:
        if db.get(BankConnection, bank_id) is None:
            raise JobFailed("Der Bank-Zugang wurde inzwischen gelöscht.", "bank_deleted")
        known = {normalize_iban(a.iban): a for a in db.scalars(select(Account).where(Account.bank_id == bank_id))}
        created = 0
        targets = []
        for offer in offered:
            account = known.get(normalize_iban(offer.iban))
            if account is None:
                account = create_account(
                    db, bank_id, offer.iban, _label_of(offer), bic=offer.bic, holder_name=offer.owner_name,
                    currency=(offer.currency or "EUR")[:3], scope="business")
                known[normalize_iban(account.iban)] = account
                created += 1
            if account.auto_sync or not only_auto_sync:
                targets.append((offer, account.id))
        db.commit()
    return targets, created


def _label_of(offer: BankAccount) -> str:
    label = (offer.product_name or "").strip() or offer.iban
    return label[:100]


def _fetch_start(account_id: int, today: date) -> date:
    with SessionLocal() as db:
        newest = db.scalar(select(Transaction.booking_date).where(Transaction.account_id == account_id)
                           .order_by(Transaction.booking_date.desc()).limit(1))
    if newest is None:
        return today - timedelta(days=FIRST_SYNC_DAYS)
    return min(newest + timedelta(days=1) - timedelta(days=OVERLAP_DAYS), today)


def _store(account_id: int, statement: Statement, balance: Balance | None, clock: Clock) -> tuple[int, int]:
    booked = [b for b in statement.bookings if b.booked]
    with SessionLocal() as db:
        account = db.get(Account, account_id)
        if account is None:
            raise JobFailed("Ein Konto wurde während des Abrufs gelöscht.", "account_deleted")
        try:
            stored = store_bookings(db, account, numbered_hashes([booked]), _source_of(statement), clock())
        except ApiError as exc:
            raise JobFailed(exc.detail, "unstorable") from None
        _update_balance(account, balance, statement)
        try:
            db.commit()
        except IntegrityError:
            db.rollback()
            raise JobFailed("Die Buchungen wurden gerade von einem anderen Import gespeichert. "
                            "Bitte erneut abrufen.", "conflict") from None
    return stored.new, stored.duplicates


def _source_of(statement: Statement) -> str:
    return "paypal" if statement.source_format == "paypal" else "fints"


def _update_balance(account: Account, balance: Balance | None, statement: Statement) -> None:
    """The bank's balance replaces the stored one unless the stored one is newer."""
    if balance is not None:
        amount, day = balance.amount, balance.date
    elif statement.closing_balance is not None and statement.closing_date is not None:
        amount, day = statement.closing_balance, statement.closing_date
    else:
        return
    if account.balance_date is None or day >= account.balance_date:
        account.balance, account.balance_date = amount, day


def _record_success(bank_id: int, when: datetime, strong_auth: bool) -> None:
    with SessionLocal() as db:
        bank = db.get(BankConnection, bank_id)
        if bank is None:
            raise JobFailed("Der Bank-Zugang wurde inzwischen gelöscht.", "bank_deleted")
        bank.last_sync_at = when
        if strong_auth:
            bank.has_sca = True
        db.commit()
