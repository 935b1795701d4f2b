"""The demo: one bank connection to the built-in demo bank, marked `is_demo`,
created and removed as a whole. Real connections are never touched here, and
the demo connection cannot be pointed at another bank (banks.service refuses).
"""

from __future__ import annotations

import logging

from sqlalchemy import delete, select
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.banks import service as banks
from app.banks.models import BankConnection
from app.banks.schemas import BankCreate
from app.core.errors import ApiError
from app.demo.schemas import DemoRemoved, DemoStatus, DemoTanMethod
from app.demo_bank.in_app import demo_access, demo_bank, demo_tan_methods
from app.standing_orders.models import StandingOrderJob
from app.transfers.models import TransferJob

log = logging.getLogger("zentavo.demo")

DEMO_NAME = "Demo-Bank"


def demo_connections(db: Session) -> list[BankConnection]:
    return list(db.scalars(select(BankConnection).where(BankConnection.is_demo.is_(True))
                           .order_by(BankConnection.id)))


def status(db: Session) -> DemoStatus:
    found = demo_connections(db)
    return DemoStatus(active=bool(found), bank_id=found[0].id if found else None,
                      tan_methods=[DemoTanMethod(code=code, name=name) for code, name in demo_tan_methods()])


def start_demo(db: Session, key: bytes | None) -> DemoStatus:
    """Starts the demo bank and creates the demo connection unless one exists
    (then only its address is brought up to date)."""
    if key is None:
        raise ApiError(403, "Die Demo lässt sich nur nach Anmeldung mit der App-PIN einrichten.")
    url = demo_bank.ensure_running()
    existing = demo_connections(db)
    if existing:
        for bank in existing:
            bank.fints_url = url
        db.flush()
        return status(db)
    bank = banks.create_bank(db, BankCreate(name=DEMO_NAME, kind="fints", fints_url=url, connector_kind="python",
                                            **demo_access()), key)
    bank.is_demo = True
    db.flush()
    log.info("demo connection %s created", bank.id)
    return status(db)


def resume_demo(db: Session) -> None:
    """At start of the service: a demo left from before gets its bank back,
    at the new address."""
    existing = demo_connections(db)
    if not existing:
        return
    url = demo_bank.ensure_running()
    for bank in existing:
        bank.fints_url = url
    db.flush()


def remove_demo(db: Session) -> DemoRemoved:
    """Deletes every demo connection with its accounts, bookings, transfers and
    standing orders and stops the demo bank."""
    connections = demo_connections(db)
    account_ids = list(db.scalars(select(Account.id).where(Account.bank_id.in_([b.id for b in connections]))))
    if account_ids:  # payment jobs name their account without a foreign key
        db.execute(delete(TransferJob).where(TransferJob.account_id.in_(account_ids)))
        db.execute(delete(StandingOrderJob).where(StandingOrderJob.account_id.in_(account_ids)))
    removed = [banks.delete_bank(db, bank.id) for bank in connections]
    demo_bank.stop()
    return DemoRemoved(banks_deleted=len(removed),
                       accounts_deleted=sum(r.accounts_deleted for r in removed),
                       transactions_deleted=sum(r.transactions_deleted for r in removed))
