"""The DATEV export of one year's categorised bookings. The caller commits."""

from __future__ import annotations

import logging
from dataclasses import dataclass
from datetime import date, datetime

from sqlalchemy import func, select
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.categories.models import Category
from app.core.errors import ApiError
from app.reports.datev import MAX_BOOKINGS, BatchHeader, DatevBooking, write_batch
from app.reports.filters import Scope, account_condition
from app.reports.models import DEFAULT_CLIENT_NUMBER, DEFAULT_CONSULTANT_NUMBER, SINGLE_ROW_ID, DatevSettings
from app.reports.schemas import DatevSummary
from app.transactions.models import Transaction

log = logging.getLogger("zentavo.reports")

_SCOPE_LABELS = {"business": "Geschäft", "private": "Privat"}


@dataclass(frozen=True)
class DatevFile:
    content: bytes
    filename: str
    exported: int
    uncategorised: int
    without_account: int

    @property
    def note(self) -> str | None:
        """What was left out, in German without umlauts (it travels in a header)."""
        parts = []
        if self.uncategorised:
            parts.append(f"{self.uncategorised} nicht kontierte Buchung{'en' if self.uncategorised != 1 else ''}")
        if self.without_account:
            parts.append(f"{self.without_account} Buchung{'en' if self.without_account != 1 else ''} "
                         "ohne SKR03-Konto der Kategorie")
        if not parts:
            return None
        return " und ".join(parts) + " nicht im Export enthalten."


def get_settings(db: Session) -> DatevSettings:
    settings = db.get(DatevSettings, SINGLE_ROW_ID)
    if settings is None:
        settings = DatevSettings(id=SINGLE_ROW_ID, consultant_number=DEFAULT_CONSULTANT_NUMBER,
                                 client_number=DEFAULT_CLIENT_NUMBER)
    return settings


def update_settings(db: Session, consultant_number: int, client_number: int) -> DatevSettings:
    settings = get_settings(db)
    settings.consultant_number, settings.client_number = consultant_number, client_number
    db.add(settings)
    db.flush()
    return settings


@dataclass(frozen=True)
class _Selection:
    bookings: list[DatevBooking]
    uncategorised: int
    without_account: int


def _select(db: Session, year: int, scope: Scope | None, account_ids: list[int] | None) -> _Selection:
    """The bookings of the year that go into the batch, and how many are left out why."""
    where = (Transaction.booking_date.between(date(year, 1, 1), date(year, 12, 31)),
             account_condition(scope, account_ids), Transaction.amount != 0)
    uncategorised = db.scalar(select(func.count()).select_from(Transaction)
                              .where(*where, Transaction.category_id.is_(None)))
    rows = db.execute(
        select(Transaction.booking_date, Transaction.amount, Transaction.currency, Transaction.counterparty,
               Transaction.purpose, Account.datev_account, Category.datev_account)
        .join(Account, Account.id == Transaction.account_id).join(Category, Category.id == Transaction.category_id)
        .where(*where).order_by(Transaction.booking_date, Transaction.id)
    ).all()
    bookings, without_account = [], 0
    for booked, amount, currency, counterparty, purpose, bank_account, contra in rows:
        if not contra or contra == bank_account:
            without_account += 1
            continue
        text = " ".join(part for part in (counterparty, purpose) if part)
        bookings.append(DatevBooking(booked, amount, currency or "EUR", bank_account, contra, text))
    return _Selection(bookings, uncategorised, without_account)


def datev_summary(db: Session, year: int, scope: Scope | None, account_ids: list[int] | None) -> DatevSummary:
    """What an export of the same choice holds and leaves out, without writing the file."""
    chosen = _select(db, year, scope, account_ids)
    return DatevSummary(year=year, exported=len(chosen.bookings), uncategorised=chosen.uncategorised,
                        without_account=chosen.without_account)


def datev_export(db: Session, year: int, scope: Scope | None, account_ids: list[int] | None,
                 now: datetime) -> DatevFile:
    """One line per booking of the year whose category carries an SKR03 account,
    against the financial account of the booking's bank account. Bookings without
    category, or whose category has no account, are counted and left out."""
    chosen = _select(db, year, scope, account_ids)
    bookings, uncategorised, without_account = chosen.bookings, chosen.uncategorised, chosen.without_account
    if len(bookings) > MAX_BOOKINGS:
        raise ApiError(422, f"DATEV nimmt höchstens {MAX_BOOKINGS:,} Buchungen je Stapel an; das Jahr {year} hat "
                            f"{len(bookings):,} – bitte Geschäft und Privat getrennt exportieren".replace(",", "."))
    settings = get_settings(db)
    used = [b.bank_account for b in bookings] + [b.contra_account for b in bookings]
    label = f"Zentavo {year}" + (f" {_SCOPE_LABELS[scope]}" if scope in _SCOPE_LABELS else "")
    header = BatchHeader(consultant_number=settings.consultant_number, client_number=settings.client_number,
                         year=year, label=label, created_at=now, account_length=max([4, *map(len, used)]))
    content = write_batch(header, bookings)
    result = DatevFile(content, f"EXTF_DATEV-Buchungsstapel-{year}.csv", len(bookings), uncategorised,
                       without_account)
    log.info("DATEV export %s (scope %s): %d bookings, %d uncategorised and %d without account left out",
             year, scope or "both", result.exported, uncategorised, without_account)
    return result
