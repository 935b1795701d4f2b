"""Bank sync of one connection, run as a bank job of kind "sync".

A sync logs in, reads the bank's SEPA account list (creating the accounts not
known yet), reads balances, fetches the bookings of each account from a few
days before its newest stored booking (the first time as far back as the bank
allows, at most 365 days) and stores new bookings through the same path as a
statement import. After a successful run it records the time and, when the
bank asked for a TAN or an app approval, that strong authentication works.

Every sync ends with an outcome per account: new bookings, where the balance
came from (the bank's balance, the statement's closing balance, or the last
known one kept), or why the account was skipped or failed. One account
failing while others synced is a finished sync with hints; only when no
account could be fetched does the sync end with an error. What the bank sends
about its accounts is taken as it comes: an IBAN failing the check digit test
is stored and marked, never a reason to stop.

Each account's bookings are stored in their own short transaction, so the
database is never held while the bank is asked.
"""

from __future__ import annotations

import logging
from dataclasses import dataclass, field
from datetime import date, datetime, timedelta
from typing import Any

from sqlalchemy import exists, select
from sqlalchemy.exc import IntegrityError
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.accounts.service import create_account, load_iban_check
from app.auth.sessions import UserSession
from app.banking.connector import (BankAccount, Balance, ConnectionInfo, Statement, blocks_retry, connection_unusable,
                                   connector_for)
from app.banking.jobs import (ERROR, IDLE, Job, JobContext, JobFailed, JobManager, JobRefused, JobRunning, JobStatus,
                              job_manager)
from app.banking.tan_form import tan_form_of
from app.banks.models import BankConnection
from app.banks.service import get_bank, list_banks, open_secret
from app.core.busy_retry import retried_when_busy
from app.core.clock import Clock, bank_today
from app.core.db import SessionLocal
from app.core.errors import ApiError
from app.core.iban import compact_iban
from app.core.plain_text import clean_bank_text
from app.new_bookings.store import numbered_hashes, store_bookings
from app.statement_archive.sync_step import ArchiveResult, archive_statements
from app.sync.schemas import AccountOutcomeOut, SyncStarted, SyncStatusOut
from app.transactions.models import Transaction

log = logging.getLogger("zentavo.sync")

KIND = "sync"
FETCHING_ACCOUNTS = "fetching_accounts"
FETCHING_TRANSACTIONS = "fetching_transactions"
FIRST_SYNC_DAYS = 365
OVERLAP_DAYS = 3
# where an account's balance came from
BALANCE_BANK = "bank"
BALANCE_STATEMENT = "statement"
BALANCE_KEPT = "kept"



@dataclass
class AccountOutcome:
    iban: str
    label: str
    status: str  # synced | failed | skipped
    account_id: int | None = None
    new_transactions: int = 0
    duplicates: int = 0
    balance_source: str | None = None  # bank | statement | kept
    reason: str | None = None  # German: why skipped or failed, or a note on a partial fetch
    iban_valid: bool = True


@dataclass(frozen=True)
class SyncResult:
    new_transactions: int
    duplicates: int
    accounts_created: int
    accounts: list[AccountOutcome] = field(default_factory=list)
    hints: list[str] = field(default_factory=list)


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
        return manager.start(KIND, bank.id, session.has_key, work)
    except JobRunning as exc:  # started by another request meanwhile
        return exc.job


def stop_for_deleted_bank(app: Any, bank_id: int) -> None:
    """A sync of a deleted connection would only end its bank dialog later with an error."""
    job_manager(app).cancel(KIND, bank_id, "Der Bank-Zugang wurde gelöscht.")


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
                blocks_retry(last.error_code) or now - last.started_at < period):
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
        manager.start(KIND, bank.id, session.has_key, _sync_work(ConnectionInfo.from_model(bank), secret, clock, True))
    except (ApiError, JobRefused, JobRunning):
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
    result = status.result if isinstance(status.result, SyncResult) else None
    return SyncStatusOut(status=status.status, message=status.message, tan_challenge=status.tan_challenge,
                         decoupled=status.decoupled, tan_form=tan_form_of(status.tan),
                         new_transactions=status.new_transactions,
                         protocol=status.protocol,
                         accounts=[_outcome_out(a) for a in result.accounts] if result else [],
                         hints=list(result.hints) if result else [], finished_at=status.finished_at)


def _outcome_out(outcome: AccountOutcome) -> AccountOutcomeOut:
    return AccountOutcomeOut(iban=outcome.iban, label=outcome.label, status=outcome.status,
                             account_id=outcome.account_id, new_transactions=outcome.new_transactions,
                             balance_source=outcome.balance_source, reason=outcome.reason,
                             iban_valid=outcome.iban_valid)


# --- the work in the job's thread -----------------------------------------------------------------

def _sync_work(info: ConnectionInfo, secret: str, clock: Clock, only_auto_sync: bool):
    def work(ctx: JobContext) -> SyncResult:
        # the accounts' IBANs are checked after the login; a first sync loads the check meanwhile
        ctx.while_waiting(load_iban_check)
        ctx.progress("connecting", f"Verbinde mit {info.name}…")
        connector = connector_for(info, secret, protocol=ctx.protocol)
        try:
            ctx.drive(connector.open_session())
            ctx.progress(FETCHING_ACCOUNTS, "Konten werden geladen…")
            offered = [a for a in ctx.drive(connector.accounts()) if a.iban]
            targets, outcomes, created = _ensure_accounts(info.id, offered, only_auto_sync)
            for outcome in outcomes:
                if not outcome.iban_valid:
                    ctx.protocol.add("⚠ IBAN-Prüfung", f"{outcome.iban}: die Prüfziffer stimmt nicht; das Konto "
                                                       f"wird so übernommen, wie die Bank es meldet.")
            ctx.progress(FETCHING_TRANSACTIONS, "Salden werden geladen…", new_transactions=0)
            balances, lost = _fetch_balances(ctx, connector, [t for t, _ in targets])
            today = bank_today(clock)
            total_new = total_dup = 0
            by_id = {o.account_id: o for o in outcomes}
            for bank_account, account_id in targets:
                outcome = by_id[account_id]
                if lost is not None:
                    outcome.status, outcome.reason = "failed", f"Nicht abgerufen: {lost}"
                    continue
                since = _fetch_start(account_id, today)
                ctx.progress(FETCHING_TRANSACTIONS,
                             f"{bank_account.product_name or bank_account.iban}: Buchungen ab {since:%d.%m.%Y}…")
                try:
                    statement: Statement = ctx.drive(connector.bookings(bank_account, since, today))
                except JobFailed as exc:
                    outcome.status, outcome.reason = "failed", exc.message_de
                    if connection_unusable(exc.code):
                        lost = exc.message_de
                    continue
                ctx.check()
                balance = balances.get(compact_iban(bank_account.iban))
                new, dup, source = _store(account_id, statement, balance, clock)
                outcome.status, outcome.new_transactions, outcome.duplicates = "synced", new, dup
                outcome.balance_source = source
                if source == BALANCE_KEPT:
                    ctx.protocol.add("Saldo", f"{bank_account.iban}: kein neuer Saldo von der Bank oder aus dem "
                                              f"Kontoauszug; der zuletzt bekannte Saldo bleibt.")
                if statement.interrupted:
                    outcome.reason = statement.interrupted
                    lost = "Die Verbindung zur Bank brach beim vorigen Konto ab."
                total_new += new
                total_dup += dup
                ctx.progress(FETCHING_TRANSACTIONS, f"{new} neue Buchungen für {bank_account.iban}",
                             new_transactions=total_new)
            if targets and not any(o.status == "synced" for o in outcomes):
                raise JobFailed(_all_failed_message(outcomes), "accounts_failed")
            synced = [(a, i) for a, i in targets if by_id[i].status == "synced"]
            archived = archive_statements(ctx, connector, synced, clock) if lost is None else ArchiveResult(0, None)
            _record_success(info.id, clock(), ctx.strong_auth_done)
        finally:
            connector.close()
        result = SyncResult(total_new, total_dup, created, outcomes + _skipped_outcomes(ctx), list(connector.hints))
        ctx.finish_message(_summary(result) + archived.note)
        log.info("sync of connection %s: %d new, %d duplicates, %d accounts created, %d failed",
                 info.id, total_new, total_dup, created, sum(o.status == "failed" for o in result.accounts))
        return result

    return work


def _fetch_balances(ctx: JobContext, connector, accounts: list[BankAccount]) -> tuple[dict[str, Balance], str | None]:
    """The bank's balances by IBAN and, when the bank is gone, why. A failure
    only loses the balances: the statements' closing balances stand in."""
    if not accounts:
        return {}, None
    try:
        return {compact_iban(b.iban): b for b in ctx.drive(connector.balances(accounts))}, None
    except JobFailed as exc:
        if connection_unusable(exc.code):
            return {}, exc.message_de
        ctx.protocol.add("Saldo", f"Salden nicht abgerufen: {exc.message_de}")
        return {}, None


def _skipped_outcomes(ctx: JobContext) -> list[AccountOutcome]:
    """The account entries the connector left out, as the protocol names them."""
    return [AccountOutcome(iban="", label=e.detail, status="skipped", reason=e.detail)
            for e in ctx.protocol.entries if e.step == "⚠ Konto übersprungen"]


def _all_failed_message(outcomes: list[AccountOutcome]) -> str:
    reasons = []
    for o in outcomes:
        if o.reason and o.reason not in reasons:
            reasons.append(o.reason)
    if len(reasons) == 1:
        return reasons[0]
    return "Kein Konto konnte abgerufen werden: " + " · ".join(f"{o.iban}: {o.reason}" for o in outcomes)


def _summary(result: SyncResult) -> str:
    failed = [o for o in result.accounts if o.status == "failed"]
    text = f"{result.new_transactions} neu, {result.duplicates} schon vorhanden"
    if result.accounts_created:
        text += f", {result.accounts_created} Konten angelegt"
    if failed:
        text += f"; {len(failed)} Konto/Konten nicht abgerufen"
    return text + "."


@retried_when_busy
def _ensure_accounts(bank_id: int, offered: list[BankAccount], only_auto_sync: bool
                     ) -> tuple[list[tuple[BankAccount, int]], list[AccountOutcome], int]:
    """Creates the accounts not known yet, as the bank reports them; answers
    (bank account, account id) for each account to fetch, an outcome for
    each of them and the number created."""
    with SessionLocal() as db:
        if db.get(BankConnection, bank_id) is None:
            raise JobFailed("Der Bank-Zugang wurde inzwischen gelöscht.", "bank_deleted")
        known = {compact_iban(a.iban): a for a in db.scalars(select(Account).where(Account.bank_id == bank_id))}
        created = 0
        targets = []
        outcomes = []
        for offer in offered:
            account = known.get(compact_iban(offer.iban))
            if account is None:
                account = create_account(
                    db, bank_id, offer.iban, _label_of(offer), bic=offer.bic, holder_name=clean_bank_text(offer.owner_name),
                    currency=(offer.currency or "EUR")[:3], scope="business", reported_by_bank=True)
                known[compact_iban(account.iban)] = account
                created += 1
            if account.auto_sync or not only_auto_sync:
                targets.append((offer, account.id))
                outcomes.append(AccountOutcome(iban=account.iban, label=account.label, status="failed",
                                               account_id=account.id, iban_valid=account.iban_valid))
        db.commit()
    return targets, outcomes, created


def _label_of(offer: BankAccount) -> str:
    label = " ".join((clean_bank_text(offer.product_name) or "").split()) or offer.iban
    return label[:100]


@retried_when_busy
def _fetch_start(account_id: int, today: date) -> date:
    with SessionLocal() as db:
        newest = db.scalar(select(Transaction.booking_date).where(Transaction.account_id == account_id)
                           .order_by(Transaction.booking_date.desc()).limit(1))
    if newest is None:
        return today - timedelta(days=FIRST_SYNC_DAYS)
    return min(newest + timedelta(days=1) - timedelta(days=OVERLAP_DAYS), today)


@retried_when_busy
def _store(account_id: int, statement: Statement, balance: Balance | None, clock: Clock) -> tuple[int, int, str]:
    booked = [b for b in statement.bookings if b.booked]
    with SessionLocal() as db:
        account = db.get(Account, account_id)
        if account is None:
            raise JobFailed("Ein Konto wurde während des Abrufs gelöscht.", "account_deleted")
        try:
            stored = store_bookings(db, account, numbered_hashes([booked]), _source_of(statement), clock())
        except ApiError as exc:
            raise JobFailed(exc.detail, "unstorable") from None
        source = _update_balance(account, balance, statement)
        try:
            db.commit()
        except IntegrityError:
            db.rollback()
            raise JobFailed("Die Buchungen wurden gerade von einem anderen Import gespeichert. "
                            "Bitte erneut abrufen.", "conflict") from None
    return stored.new, stored.duplicates, source


def _source_of(statement: Statement) -> str:
    return "paypal" if statement.source_format == "paypal" else "fints"


def _update_balance(account: Account, balance: Balance | None, statement: Statement) -> str:
    """The bank's balance, else the statement's closing balance, replaces the
    stored one unless the stored one is newer; answers where it came from. A
    statement cut short has no trustworthy closing balance."""
    if balance is not None:
        amount, day, source = balance.amount, balance.date, BALANCE_BANK
    elif (statement.closing_balance is not None and statement.closing_date is not None
          and not statement.interrupted):
        amount, day, source = statement.closing_balance, statement.closing_date, BALANCE_STATEMENT
    else:
        return BALANCE_KEPT
    if account.balance_date is None or day >= account.balance_date:
        account.balance, account.balance_date = amount, day
        return source
    return BALANCE_KEPT


@retried_when_busy
def _record_success(bank_id: int, when: datetime, strong_auth: bool) -> None:
    with SessionLocal() as db:
        bank = db.get(BankConnection, bank_id)
        if bank is None:
            raise JobFailed("Der Bank-Zugang wurde inzwischen gelöscht.", "bank_deleted")
        bank.last_sync_at = when
        if strong_auth:
            bank.has_sca = True
        db.commit()
