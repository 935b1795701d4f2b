"""The facts of a period report (month, quarter or year): who and which accounts,
the totals, income and spending by category, a row per month and every booking."""

from __future__ import annotations

from dataclasses import dataclass
from datetime import date, datetime
from decimal import Decimal

from sqlalchemy import func, select
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.auth.user_settings import get_profile
from app.categories.models import Category
from app.core.money import from_cents
from app.reports.filters import Scope, account_condition, accounts_of
from app.reports.service import AMOUNT_CENTS, UNCATEGORISED, month_sums
from app.transactions.internal import not_internal_transfer
from app.transactions.models import Transaction

MONTH_NAMES = ("Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
               "November", "Dezember")
SCOPE_NAMES = {"business": "Geschäft", "private": "Privat"}


@dataclass(frozen=True)
class Period:
    first: date
    last: date
    title: str  # "Jahresbericht 2026"
    filename: str  # "Bericht-2026.pdf"


def year_period(year: int) -> Period:
    return Period(date(year, 1, 1), date(year, 12, 31), f"Jahresbericht {year}", f"Bericht-{year}.pdf")


def quarter_period(year: int, quarter: int) -> Period:
    first, last = month_period(year, 3 * quarter - 2).first, month_period(year, 3 * quarter).last
    return Period(first, last, f"Quartalsbericht Q{quarter} {year}", f"Bericht-{year}-Q{quarter}.pdf")


def month_period(year: int, month: int) -> Period:
    first = date(year, month, 1)
    following = date(year + 1, 1, 1) if month == 12 else date(year, month + 1, 1)
    last = date.fromordinal(following.toordinal() - 1)
    return Period(first, last, f"Monatsbericht {MONTH_NAMES[month - 1]} {year}",
                  f"Bericht-{year}-{month:02d}.pdf")


@dataclass(frozen=True)
class CategoryTotal:
    name: str
    total: Decimal  # non-negative
    count: int


@dataclass(frozen=True)
class MonthTotal:
    label: str  # "März 2026"
    income: Decimal
    expense: Decimal  # non-negative


@dataclass(frozen=True)
class BookingLine:
    booking_date: date
    account: str
    counterparty: str
    purpose: str
    category: str
    amount: Decimal
    internal: bool


@dataclass(frozen=True)
class ReportData:
    period: Period
    holder: str
    scope: str  # "Alle Konten", "Geschäft" or "Privat"
    accounts: list[tuple[str, str]]  # label, IBAN
    created_at: datetime
    income: Decimal
    expense: Decimal  # non-negative
    internal_count: int
    income_by_category: list[CategoryTotal]
    expense_by_category: list[CategoryTotal]
    months: list[MonthTotal]
    bookings: list[BookingLine]

    @property
    def result(self) -> Decimal:
        return self.income - self.expense


def _by_category(db: Session, period: Period, where, positive: bool) -> list[CategoryTotal]:
    rows = db.execute(
        select(Category.name, func.sum(AMOUNT_CENTS), func.count())
        .select_from(Transaction).outerjoin(Category, Category.id == Transaction.category_id)
        .where(*where, (Transaction.amount > 0) if positive else (Transaction.amount < 0))
        .group_by(Transaction.category_id, Category.name)
    ).all()
    totals = [CategoryTotal(name or UNCATEGORISED, from_cents(abs(int(cents))), count) for name, cents, count in rows]
    return sorted(totals, key=lambda t: (-t.total, t.name.casefold()))


def _months(db: Session, period: Period, where) -> list[MonthTotal]:
    sums = month_sums(db, where)
    return [MonthTotal(f"{MONTH_NAMES[m - 1]} {period.first.year}", from_cents(sums.get(m, (0, 0))[0]),
                       from_cents(-sums.get(m, (0, 0))[1]))
            for m in range(period.first.month, period.last.month + 1)]


def _bookings(db: Session, period: Period, scope: Scope | None, account_ids: list[int] | None) -> list[BookingLine]:
    internal = ~not_internal_transfer()
    rows = db.execute(
        select(Transaction.booking_date, Account.label, Transaction.counterparty, Transaction.purpose,
               Category.name, Transaction.amount, internal)
        .join(Account, Account.id == Transaction.account_id)
        .outerjoin(Category, Category.id == Transaction.category_id)
        .where(Transaction.booking_date.between(period.first, period.last), account_condition(scope, account_ids))
        .order_by(Transaction.booking_date, Transaction.id)
    ).all()
    return [BookingLine(day, label, counterparty or "", purpose or "", category or "", amount, bool(is_internal))
            for day, label, counterparty, purpose, category, amount, is_internal in rows]


def gather(db: Session, period: Period, scope: Scope | None, account_ids: list[int] | None,
           created_at: datetime) -> ReportData:
    where = (Transaction.booking_date.between(period.first, period.last), account_condition(scope, account_ids),
             not_internal_transfer())
    income_by_category = _by_category(db, period, where, positive=True)
    expense_by_category = _by_category(db, period, where, positive=False)
    bookings = _bookings(db, period, scope, account_ids)
    accounts = [(a.label, a.iban) for a in db.scalars(accounts_of(scope, account_ids))]
    return ReportData(
        period=period, holder=get_profile(db).holder_name or "", scope=SCOPE_NAMES.get(scope or "", "Alle Konten"),
        accounts=accounts, created_at=created_at,
        income=sum((t.total for t in income_by_category), Decimal("0.00")),
        expense=sum((t.total for t in expense_by_category), Decimal("0.00")),
        internal_count=sum(1 for b in bookings if b.internal),
        income_by_category=income_by_category, expense_by_category=expense_by_category,
        months=_months(db, period, where), bookings=bookings,
    )
