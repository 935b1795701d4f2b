"""The sync's last step: the bank's electronic statements into the archive.

It runs after every account's bookings are stored, so a bank that fails on its
statements costs no booking: the failure is reported in the sync's message and
protocol, and the sync still ends "done". A statement is stored (committed)
before its receipt is sent to the bank; a receipt that did not reach the bank is
sent again by the next sync, from the stored receipt code, without fetching the
statement a second time.
"""

from __future__ import annotations

import logging
from dataclasses import dataclass

from app.accounts.models import Account
from app.banking.connector import BankAccount, BankConnector
from app.banking.jobs import JobContext, JobFailed
from app.core.clock import Clock
from app.core.db import SessionLocal
from app.statement_archive.service import keep_from_bank, known_keys, mark_acknowledged, open_receipts

log = logging.getLogger("zentavo.statements")

FETCHING_STATEMENTS = "fetching_statements"


@dataclass(frozen=True)
class ArchiveResult:
    new_statements: int
    problem: str | None  # German text when the bank's statements could not be fetched

    @property
    def note(self) -> str:
        """What the sync's message adds: the statements archived and a failure on the way."""
        text = f" {self.new_statements} Kontoauszüge archiviert." if self.new_statements else ""
        return text + (f" {self.problem}" if self.problem else "")


def archive_statements(ctx: JobContext, connector: BankConnector, targets: list[tuple[BankAccount, int]],
                       clock: Clock) -> ArchiveResult:
    ctx.progress(FETCHING_STATEMENTS, "Kontoauszüge werden geladen…")
    new = 0
    for bank_account, account_id in targets:
        try:
            new += _archive_account(ctx, connector, bank_account, account_id, clock)
        except JobFailed as exc:
            if not exc.from_bank:
                raise
            log.warning("statements of account %s not fetched: %s (%s)", account_id, exc.code, exc.message_de)
            ctx.protocol.add("⚠ Kontoauszüge", f"Nicht geladen: {exc.message_de}")
            # the bank ended the dialog with the failure; the next sync tries again
            return ArchiveResult(new, f"Kontoauszüge konnten nicht geladen werden: {exc.message_de}")
    return ArchiveResult(new, None)


def _archive_account(ctx: JobContext, connector: BankConnector, bank_account: BankAccount, account_id: int,
                     clock: Clock) -> int:
    with SessionLocal() as db:
        have = known_keys(db, account_id)
    statements = ctx.drive(connector.electronic_statements(bank_account, have))
    ctx.check()
    with SessionLocal() as db:
        account = db.get(Account, account_id)
        if account is None:
            raise JobFailed("Ein Konto wurde während des Abrufs gelöscht.", "account_deleted")
        stored = keep_from_bank(db, account, statements, clock())
        receipts = open_receipts(db, account_id)
        db.commit()
    if statements:
        ctx.progress(FETCHING_STATEMENTS, f"{stored} Kontoauszüge für {bank_account.iban} archiviert")
    if receipts:
        sent = ctx.drive(connector.acknowledge_statements([code for _, code in receipts]))
        if sent != len(receipts):
            return stored  # the bank takes no receipts; they stay open
        with SessionLocal() as db:
            mark_acknowledged(db, [statement_id for statement_id, _ in receipts], clock())
            db.commit()
    return stored
