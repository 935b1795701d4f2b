"""Bank connections: create, change, delete, order. Usable from scripts (tests,
seeding) with a plain SQLAlchemy session; the caller commits.

The connection's secret (FinTS PIN or PayPal client secret) is stored only
encrypted with the session key and is never handed out.
"""

from __future__ import annotations

import logging

from sqlalchemy import func, select
from sqlalchemy.orm import Session

from app.banks import validation as check
from app.banks.dependents import remove_dependents
from app.banks.models import BankConnection
from app.banks.schemas import BankCreate, BankDeleted, BankOut, BankUpdate
from app.core.clock import system_clock
from app.core.crypto import SecretDecryptError, decrypt_secret, encrypt_secret
from app.core.errors import ApiError

log = logging.getLogger("zentavo.banks")

# The fields the user sets, each with the check that cleans it (kind and secret aside).
_CHECKED_FIELDS = {
    "name": check.check_name,
    "blz": check.check_blz,
    "fints_url": check.check_url,
    "login": check.check_login,
    "tan_method": check.check_tan_method,
    "connector_kind": check.check_connector_kind,
    "sync_interval_minutes": check.check_interval,
}


def bank_out(bank: BankConnection) -> BankOut:
    return BankOut(
        id=bank.id, name=bank.name, kind=bank.kind, blz=bank.blz, fints_url=bank.fints_url,
        login=bank.login, tan_method=bank.tan_method, connector_kind=bank.connector_kind,
        has_sca=bank.has_sca, sync_interval_minutes=bank.sync_interval_minutes,
        sort_order=bank.sort_order, has_secret=bank.secret_encrypted is not None, is_demo=bank.is_demo,
    )


def list_banks(db: Session) -> list[BankConnection]:
    return list(db.scalars(select(BankConnection).order_by(BankConnection.sort_order, BankConnection.id)))


def get_bank(db: Session, bank_id: int) -> BankConnection:
    bank = db.get(BankConnection, bank_id)
    if bank is None:
        raise ApiError(404, "Bank-Zugang nicht gefunden")
    return bank


NO_SECRET = "Für diesen Bank-Zugang ist keine PIN gespeichert. Bitte unter „Banken“ → „Bearbeiten“ eintragen."
SECRET_UNREADABLE = "Die gespeicherte PIN lässt sich nicht entschlüsseln. Bitte unter „Banken“ neu eintragen."


def open_secret(bank: BankConnection, key: bytes | None) -> str:
    """The connection's PIN or client secret, opened with the session key for
    bank work; it stays in memory only."""
    if bank.secret_encrypted is None:
        raise ApiError(422, NO_SECRET)
    if key is None:
        raise ApiError(403, "Nur-Lese-Zugriff: Bank-Zugangsdaten sind nicht verfügbar")
    try:
        return decrypt_secret(key, bank.secret_encrypted)
    except SecretDecryptError:
        log.warning("secret of bank connection %s does not open with the session key", bank.id)
        raise ApiError(422, SECRET_UNREADABLE) from None


def create_bank(db: Session, data: BankCreate, key: bytes | None = None) -> BankConnection:
    """Adds a connection at the end of the user's order. A secret needs the
    session key; without a key the connection is stored without secret."""
    secret = check.check_secret(data.password)
    if secret is not None and key is None:
        raise ApiError(403, "Ohne Schlüssel der Sitzung kann keine PIN gespeichert werden")
    last = db.scalar(select(func.max(BankConnection.sort_order)))
    bank = BankConnection(
        **{name: checked(getattr(data, name)) for name, checked in _CHECKED_FIELDS.items()},
        kind=check.check_kind(data.kind),
        secret_encrypted=encrypt_secret(key, secret) if secret is not None else None,
        has_sca=False,
        sort_order=(last + 1) if last is not None else 0,
        created_at=system_clock(),
    )
    db.add(bank)
    db.flush()
    log.info("bank connection %s created (%s)", bank.id, bank.kind)
    return bank


def update_bank(db: Session, bank_id: int, data: BankUpdate, key: bytes | None) -> BankConnection:
    bank = get_bank(db, bank_id)
    sent = data.model_fields_set
    if "kind" in sent and data.kind != bank.kind:
        raise ApiError(422, "Die Art eines Bank-Zugangs kann nicht geändert werden")
    if bank.is_demo and _changes_access(bank, data):
        # the demo stays with the demo bank, so it never reaches a real one
        raise ApiError(422, "Der Demo-Zugang bleibt mit der Demo-Bank verbunden. Für eine echte Bank "
                            "bitte einen neuen Bank-Zugang anlegen.")
    for name, checked in _CHECKED_FIELDS.items():
        if name in sent:
            setattr(bank, name, checked(getattr(data, name)))
    secret = check.check_secret(data.password) if "password" in sent else None
    if secret is not None:
        if key is None:
            raise ApiError(403, "Ohne Schlüssel der Sitzung kann keine PIN gespeichert werden")
        bank.secret_encrypted = encrypt_secret(key, secret)
    db.flush()
    return bank


def _changes_access(bank: BankConnection, data: BankUpdate) -> bool:
    sent = data.model_fields_set
    if "password" in sent and check.check_secret(data.password) is not None:
        return True
    return any(name in sent and check.blank_to_none(getattr(data, name)) != getattr(bank, name)
               for name in ("blz", "fints_url", "login"))


def delete_bank(db: Session, bank_id: int) -> BankDeleted:
    """Removes the connection with its accounts and their transactions (the
    removers main.py registers); the caller's commit makes it one transaction."""
    bank = get_bank(db, bank_id)
    removed = remove_dependents(db, bank.id)
    db.delete(bank)
    db.flush()
    log.info("bank connection %s deleted with %d accounts and %d transactions",
             bank_id, removed.accounts, removed.transactions)
    return BankDeleted(deleted=bank_id, accounts_deleted=removed.accounts, transactions_deleted=removed.transactions)


def reorder_banks(db: Session, bank_ids: list[int]) -> None:
    """Takes the complete list of connection ids in the new order."""
    existing = set(db.scalars(select(BankConnection.id)))
    if len(set(bank_ids)) != len(bank_ids):
        raise ApiError(422, "Ein Bank-Zugang kommt in der Reihenfolge doppelt vor")
    unknown = [i for i in bank_ids if i not in existing]
    if unknown:
        raise ApiError(422, f"Unbekannter Bank-Zugang: {unknown[0]}")
    if set(bank_ids) != existing:
        raise ApiError(422, "Die Reihenfolge muss alle Bank-Zugänge enthalten")
    for position, bank_id in enumerate(bank_ids):
        db.get(BankConnection, bank_id).sort_order = position
    db.flush()
