"""Collects what the booking proof shows from the stored booking."""

from __future__ import annotations

from datetime import datetime

from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.banks.models import BankConnection
from app.categories.models import Category
from app.proof.renderer import ProofRecord, render_booking_proof
from app.transactions.service import get_transaction


def booking_proof_pdf(db: Session, tx_id: int, now: datetime) -> bytes:
    tx = get_transaction(db, tx_id)
    account = db.get(Account, tx.account_id)
    bank = db.get(BankConnection, account.bank_id) if account else None
    category = db.get(Category, tx.category_id) if tx.category_id else None
    record = ProofRecord(
        transaction_id=tx.id, amount=tx.amount, currency=tx.currency, booking_date=tx.booking_date,
        value_date=tx.value_date, counterparty=tx.counterparty, counterparty_iban=tx.counterparty_iban,
        purpose=tx.purpose, end_to_end_id=tx.end_to_end_id, mandate_id=tx.mandate_id,
        bank_reference=tx.bank_reference, fints_id=tx.fints_id,
        account_label=account.label if account else None, account_iban=account.iban if account else None,
        holder_name=account.holder_name if account else None, bank_name=bank.name if bank else None,
        category_name=category.name if category else None,
        datev_account=category.datev_account if category else None,
        created_at=now.astimezone(),  # the user's local time
    )
    return render_booking_proof(record)
