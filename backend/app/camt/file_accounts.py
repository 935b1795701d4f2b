"""Imports a CAMT file without a chosen account: the accounts come from the file.

Each statement names its account by IBAN. An account that is already known
under that IBAN takes the statement's bookings; otherwise the account is
created from what the statement says about it (name, owner, currency, bank).
A new account joins the user's connection to the same bank (same BLZ) or a new
connection without login, which the user can later complete under "Banken" to
sync it. The demo bank is never joined: real data stays out of it.

Statements are read tolerantly: one without IBAN or with an IBAN that fails the
check is skipped with a reason; the file is refused only when nothing is left.
"""

from __future__ import annotations

import logging
from datetime import datetime

from pydantic import BaseModel
from sqlalchemy import select
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.accounts.service import create_account, iban_passes_check
from app.banks import directory
from app.banks.models import BankConnection
from app.banks.schemas import BankCreate
from app.banks.service import create_bank
from app.camt.parser import CamtError, CamtStatement, parse_camt, statements_of
from app.camt.service import import_statements
from app.core.errors import ApiError
from app.core.iban import compact_iban
from app.core.plain_text import clean_bank_text

log = logging.getLogger("zentavo.camt")

FALLBACK_BANK_NAME = "Importierte Konten"


class CamtAccountImport(BaseModel):
    account_id: int
    iban: str
    label: str
    bank_id: int
    bank_name: str
    created: bool
    new_transactions: int
    duplicates_skipped: int
    pending_skipped: int
    balance_updated: bool


class CamtFileImportResult(BaseModel):
    filename: str
    accounts: list[CamtAccountImport]
    new_transactions: int
    accounts_created: int
    # statements that were not taken, each with the reason
    skipped: list[str]
    warnings: list[str]


def import_camt_file(db: Session, filename: str, data: bytes, now: datetime) -> CamtFileImportResult:
    try:
        statements = statements_of(parse_camt(data))
    except CamtError as exc:
        log.info("CAMT file without account refused: %s", exc)
        raise ApiError(422, f"CAMT-Datei nicht lesbar: {exc}") from None

    by_iban: dict[str, list[CamtStatement]] = {}
    skipped: list[str] = []
    for stmt in statements:
        reason = _unusable(stmt)
        if reason:
            skipped.append(reason)
        else:
            by_iban.setdefault(stmt.iban, []).append(stmt)
    if not by_iban:
        log.info("CAMT file without account refused: no usable account (%d statements)", len(statements))
        raise ApiError(422, "Aus der Datei lässt sich kein Konto anlegen. " + " ".join(skipped))

    results: list[CamtAccountImport] = []
    warnings: list[str] = []
    for iban, taken in by_iban.items():
        account, created = _account_for(db, iban, taken)
        imported = import_statements(db, account, taken, filename, data, now)
        warnings.extend(imported.warnings)
        results.append(CamtAccountImport(
            account_id=account.id, iban=account.iban, label=account.label, bank_id=account.bank_id,
            bank_name=account.bank.name, created=created, new_transactions=imported.new,
            duplicates_skipped=imported.duplicates, pending_skipped=imported.pending,
            balance_updated=imported.balance_updated,
        ))
    log.info("CAMT file import: %d accounts (%d new), %d bookings new, %d statements skipped",
             len(results), sum(r.created for r in results), sum(r.new_transactions for r in results), len(skipped))
    return CamtFileImportResult(
        filename=filename, accounts=results, new_transactions=sum(r.new_transactions for r in results),
        accounts_created=sum(r.created for r in results), skipped=skipped, warnings=warnings,
    )


def _unusable(stmt: CamtStatement) -> str | None:
    where = f"Kontoauszug {stmt.statement_id}" if stmt.statement_id else "Ein Kontoauszug"
    if not stmt.iban:
        return f"{where} nennt keine IBAN und wurde übersprungen."
    if not iban_passes_check(stmt.iban):
        return f"{where}: Die IBAN {stmt.iban[:34]} ist ungültig (Prüfziffer oder Länge falsch); kein Konto angelegt."
    return None


def _account_for(db: Session, iban: str, statements: list[CamtStatement]) -> tuple[Account, bool]:
    """The account known under the IBAN (a real one before a demo one), else a new one."""
    known = db.scalars(select(Account).join(BankConnection).where(Account.iban == compact_iban(iban))
                       .order_by(BankConnection.is_demo, Account.id)).first()
    if known is not None:
        return known, False
    about = _first_said(statements)
    bank = _bank_for(db, iban, about)
    account = create_account(
        db, bank.id, iban, (about.account_name or iban)[:100], holder_name=_clipped(about.owner_name, 140),
        bic=_bic(about.bank_bic), currency=(about.currency or "EUR")[:3].upper(), scope="business",
    )
    log.info("account %s created from a CAMT file in bank connection %s", account.id, bank.id)
    return account, True


def _first_said(statements: list[CamtStatement]) -> CamtStatement:
    """A statement standing for the account: the first one that names the account or its owner."""
    return next((s for s in statements if s.account_name or s.owner_name), statements[0])


def _bank_for(db: Session, iban: str, about: CamtStatement) -> BankConnection:
    blz = iban[4:12] if iban.startswith("DE") else None
    found = directory.lookup(blz) if blz else None
    name = _clipped(about.bank_name, 100) or (found.name if found and found.name else None) \
        or _bic(about.bank_bic) or FALLBACK_BANK_NAME
    mine = select(BankConnection).where(BankConnection.is_demo.is_(False), BankConnection.kind == "fints")
    same = mine.where(BankConnection.blz == blz) if blz else mine.where(BankConnection.blz.is_(None),
                                                                      BankConnection.name == name)
    existing = db.scalars(same.order_by(BankConnection.sort_order, BankConnection.id)).first()
    if existing is not None:
        return existing
    return create_bank(db, BankCreate(name=name, kind="fints", blz=blz, fints_url=found.fints_url if found else None))


def _clipped(text: str | None, length: int) -> str | None:
    text = " ".join((clean_bank_text(text) or "").split())
    return text[:length] or None


def _bic(text: str | None) -> str | None:
    bic = "".join((text or "").split()).upper()
    return bic if len(bic) in (8, 11) and bic.isalnum() else None
