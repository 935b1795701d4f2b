"""Accounts: listing, the user's changes, order, and creation for the bank sync
and for scripts that seed data. The caller commits."""

from __future__ import annotations

import re
from datetime import date
from decimal import Decimal

from sqlalchemy import func, select
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.accounts.schemas import AccountUpdate
from app.banks.models import BankConnection
from app.core.clock import system_clock
from app.core.errors import ApiError
from app.core.iban import compact_iban

SCOPES = ("business", "private")


def checked_iban(iban: str) -> str:
    """Normalised IBAN after checking country format and check digits."""
    # schwifty loads its bank registry on import: only when an IBAN is checked
    from schwifty import IBAN
    from schwifty.exceptions import SchwiftyException

    try:
        return str(IBAN(iban).compact)
    except (SchwiftyException, ValueError):
        raise ApiError(422, f"Ungültige IBAN: {iban.strip()[:40]}") from None


def load_iban_check() -> None:
    """Loads the IBAN check's library and bank registry ahead of the first check."""
    from schwifty import IBAN  # noqa: F401


def iban_passes_check(iban: str) -> bool:
    from schwifty import IBAN
    from schwifty.exceptions import SchwiftyException

    try:
        IBAN(iban)
    except (SchwiftyException, ValueError):
        return False
    return True


def list_accounts(db: Session) -> list[Account]:
    return list(db.scalars(select(Account).order_by(Account.bank_id, Account.sort_order, Account.id)))


def get_account(db: Session, account_id: int) -> Account:
    account = db.get(Account, account_id)
    if account is None:
        raise ApiError(404, "Konto nicht gefunden")
    return account


def create_account(db: Session, bank_id: int, iban: str, label: str, balance: Decimal = Decimal("0.00"), *,
                   balance_date: date | None = None, holder_name: str | None = None, bic: str | None = None,
                   scope: str = "business", currency: str = "EUR", include_in_total: bool = True,
                   auto_sync: bool = True, reported_by_bank: bool = False) -> Account:
    """Adds an account at the end of its bank's order. FinTS accounts typed in
    need a valid IBAN; an account the bank reported itself (`reported_by_bank`)
    is taken as the bank writes it and only marked when its IBAN fails the
    check. PayPal accounts carry the identifier PayPal gives them."""
    bank = db.get(BankConnection, bank_id)
    if bank is None:
        raise ApiError(404, "Bank-Zugang nicht gefunden")
    valid = True
    if bank.kind == "fints" and not reported_by_bank:
        iban = checked_iban(iban)
    else:
        iban = compact_iban(iban)
        valid = bank.kind != "fints" or iban_passes_check(iban)
    if not iban:
        raise ApiError(422, "IBAN fehlt")
    if db.scalar(select(Account.id).where(Account.bank_id == bank_id, Account.iban == iban)) is not None:
        raise ApiError(409, "Dieses Konto ist bei dem Bank-Zugang schon vorhanden")
    if scope not in SCOPES:
        raise ApiError(422, "Konto-Typ muss Geschäft („business“) oder Privat („private“) sein")
    last = db.scalar(select(func.max(Account.sort_order)).where(Account.bank_id == bank_id))
    account = Account(
        bank_id=bank_id, iban=iban, iban_valid=valid, bic=bic, label=_checked_label(label), holder_name=holder_name,
        currency=currency, balance=Decimal(balance), balance_date=balance_date,
        include_in_total=include_in_total, auto_sync=auto_sync, scope=scope,
        sort_order=(last + 1) if last is not None else 0, created_at=system_clock(),
    )
    db.add(account)
    db.flush()
    return account


def _checked_label(label: str | None) -> str:
    label = (label or "").strip()
    if not label:
        raise ApiError(422, "Die Bezeichnung des Kontos darf nicht leer sein")
    if len(label) > 100:
        raise ApiError(422, "Die Bezeichnung des Kontos ist zu lang (höchstens 100 Zeichen)")
    return label


def update_account(db: Session, account_id: int, data: AccountUpdate) -> Account:
    account = get_account(db, account_id)
    sent = data.model_fields_set
    for flag in ("include_in_total", "auto_sync"):
        if flag in sent:
            value = getattr(data, flag)
            if value is None:
                raise ApiError(422, f"„{flag}“ muss wahr oder falsch sein")
            setattr(account, flag, value)
    if "label" in sent:
        account.label = _checked_label(data.label)
    if "scope" in sent:
        if data.scope not in SCOPES:
            raise ApiError(422, "Konto-Typ muss Geschäft („business“) oder Privat („private“) sein")
        account.scope = data.scope
    if "datev_account" in sent:
        datev = (data.datev_account or "").strip()
        if not re.fullmatch(r"\d{4,8}", datev):
            raise ApiError(422, "Finanzkonto (SKR03) muss aus 4 bis 8 Ziffern bestehen")
        account.datev_account = datev
    db.flush()
    return account


def reorder_accounts(db: Session, account_ids: list[int]) -> None:
    """Takes all account ids of one bank in their new order."""
    if not account_ids:
        raise ApiError(422, "Die Reihenfolge enthält keine Konten")
    if len(set(account_ids)) != len(account_ids):
        raise ApiError(422, "Ein Konto kommt in der Reihenfolge doppelt vor")
    accounts = {a.id: a for a in db.scalars(select(Account).where(Account.id.in_(account_ids)))}
    unknown = [i for i in account_ids if i not in accounts]
    if unknown:
        raise ApiError(422, f"Unbekanntes Konto: {unknown[0]}")
    banks = {a.bank_id for a in accounts.values()}
    if len(banks) != 1:
        raise ApiError(422, "Die Reihenfolge darf nur Konten eines Bank-Zugangs enthalten")
    bank_accounts = set(db.scalars(select(Account.id).where(Account.bank_id == banks.pop())))
    if bank_accounts != set(account_ids):
        raise ApiError(422, "Die Reihenfolge muss alle Konten des Bank-Zugangs enthalten")
    for position, account_id in enumerate(account_ids):
        accounts[account_id].sort_order = position
    db.flush()
