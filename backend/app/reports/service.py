"""Report figures, summed in SQL over the bookings of a scope or account selection.
Transfers between own accounts never count as income or spending."""

from __future__ import annotations

import calendar
from dataclasses import dataclass
from datetime import date, timedelta
from decimal import Decimal

from sqlalchemy import case, false, func, literal, select, type_coerce, union_all
from sqlalchemy.orm import Session
from sqlalchemy.types import BigInteger

from app.accounts.models import Account
from app.categories.models import Category
from app.core.iban import compact_iban
from app.core.money import from_cents
from app.recurring.models import RecurringPayment
from app.recurring.schedule import normalized_name
from app.recurring.service import upcoming
from app.reports.filters import Direction, Scope, account_condition, accounts_of, last_days
from app.reports.schemas import (
    BalancePoint, CashflowRow, CategoryRow, LiquidityForecast, MatrixRow, MonthRow, YearMatrix,
)
from app.transactions.internal import not_internal_transfer, transfer_category_ids
from app.transactions.models import Transaction

UNCATEGORISED = "Nicht kontiert"
BUFFER_DAYS = 90  # the buffer is one month's average variable spending over this many days
CASHFLOW_KINDS = ("income", "fixed", "variable")

# amounts as stored, in whole cents, for sums in SQL
AMOUNT_CENTS = type_coerce(Transaction.amount, BigInteger)
# a booking's category is marked fixed; a literal, so GROUP BY repeats the same text
FIXED_MARK = func.coalesce(Category.fixed, false())


def _money(cents) -> Decimal:
    return from_cents(int(cents or 0))


def _year_range(year: int) -> tuple[date, date]:
    return date(year, 1, 1), date(year, 12, 31)


def _month_end(year: int, month: int) -> date:
    return date(year, month, calendar.monthrange(year, month)[1])


def _direction_condition(direction: Direction):
    return Transaction.amount > 0 if direction == "in" else Transaction.amount < 0


@dataclass(frozen=True)
class _Split:
    income: int = 0
    fixed: int = 0
    variable: int = 0
    counts: tuple[int, int, int] = (0, 0, 0)


def _not_transfer(db: Session):
    return not_internal_transfer(transfer_category_ids(db))


def _period_conditions(db: Session, first: date, last: date, scope: Scope | None, account_ids: list[int] | None,
                       only_in_total: bool = False) -> tuple:
    return (Transaction.booking_date.between(first, last),
            account_condition(scope, account_ids, only_in_total, summing=True), _not_transfer(db))


def _cashflow_split(db: Session, first: date, last: date, scope: Scope | None,
                    account_ids: list[int] | None) -> _Split:
    """Income, and spending split into fixed costs (a category marked fixed, or a
    payee of a recurring payment) and the rest, as cents of the period."""
    where = _period_conditions(db, first, last, scope, account_ids)
    incoming = Transaction.amount > 0  # one object, so GROUP BY repeats the select's parameter
    income = income_count = fixed = variable = fixed_count = variable_count = 0
    for is_income, is_fixed, cents, count in db.execute(
        select(incoming, FIXED_MARK, func.sum(AMOUNT_CENTS), func.count())
        .select_from(Transaction).outerjoin(Category, Category.id == Transaction.category_id)
        .where(Transaction.amount != 0, *where).group_by(incoming, FIXED_MARK)
    ):
        if is_income:
            income, income_count = income + int(cents), income_count + count
        elif is_fixed:
            fixed, fixed_count = fixed - int(cents), fixed_count + count
        else:
            variable, variable_count = variable - int(cents), variable_count + count
    payees = _recurring_payees(db)
    if payees.names or payees.ibans:
        unmarked = _unmarked_spending(db, where, payees)
        fixed, fixed_count = fixed + unmarked.of_payees, fixed_count + unmarked.of_payees_count
        variable, variable_count = variable - unmarked.of_payees, variable_count - unmarked.of_payees_count
    return _Split(income, fixed, variable, (income_count, fixed_count, variable_count))


@dataclass(frozen=True)
class _Payees:
    """The payees of recurring payments: normalised names and compact IBANs."""
    names: frozenset[str]
    ibans: frozenset[str]


def _recurring_payees(db: Session) -> _Payees:
    items = list(db.scalars(select(RecurringPayment).where(RecurringPayment.amount < 0)))
    return _Payees(frozenset(normalized_name(item.label) for item in items) - {""},
                   frozenset(compact_iban(item.counterparty_iban) for item in items) - {""})


@dataclass(frozen=True)
class _Unmarked:
    """Spending without a fixed category, in cents, and the part of it that went to
    payees of recurring payments (fixed costs too)."""
    total: int
    of_payees: int = 0
    of_payees_count: int = 0


def _unmarked_spending(db: Session, where: tuple, payees: _Payees) -> _Unmarked:
    spending = (Transaction.amount < 0, FIXED_MARK == false(), *where)
    if not payees.names and not payees.ibans:
        total = db.scalar(select(func.sum(AMOUNT_CENTS)).select_from(Transaction)
                          .outerjoin(Category, Category.id == Transaction.category_id).where(*spending))
        return _Unmarked(-int(total or 0))
    # Summed per payee in SQL; the name test (which SQL cannot do) runs over those few rows.
    total = of_payees = of_payees_count = 0
    for counterparty, iban, cents, count in db.execute(
        select(Transaction.counterparty, Transaction.counterparty_iban, func.sum(AMOUNT_CENTS), func.count())
        .select_from(Transaction).outerjoin(Category, Category.id == Transaction.category_id)
        .where(*spending).group_by(Transaction.counterparty, Transaction.counterparty_iban)
    ):
        cents = int(cents)
        total -= cents
        if (iban and compact_iban(iban) in payees.ibans) or normalized_name(counterparty) in payees.names:
            of_payees, of_payees_count = of_payees - cents, of_payees_count + count
    return _Unmarked(total, of_payees, of_payees_count)


def cashflow_by_kind(db: Session, today: date, days: int, scope: Scope | None,
                     account_ids: list[int] | None) -> list[CashflowRow]:
    """Non-negative totals of the last `days` days; a kind without bookings is left out."""
    split = _cashflow_split(db, *last_days(today, days), scope, account_ids)
    totals = (split.income, split.fixed, split.variable)
    return [CashflowRow(kind=kind, total=_money(total))
            for kind, total, count in zip(CASHFLOW_KINDS, totals, split.counts) if count]


def liquidity_forecast(db: Session, today: date, days: int) -> LiquidityForecast:
    """Balance of the accounts in the total plus the recurring payments due within
    `days` days, against a buffer of one month's average variable spending."""
    balance = sum((a.balance for a in db.scalars(select(Account).where(Account.include_in_total.is_(True)))),
                  Decimal("0.00"))
    due = upcoming(db, today, days)
    expected_income = sum((d.amount for d in due if d.amount > 0), Decimal("0.00"))
    expected_expense = -sum((d.amount for d in due if d.amount < 0), Decimal("0.00"))
    where = _period_conditions(db, *last_days(today, BUFFER_DAYS), None, None, only_in_total=True)
    unmarked = _unmarked_spending(db, where, _recurring_payees(db))
    variable = unmarked.total - unmarked.of_payees
    buffer = (_money(variable) * 30 / BUFFER_DAYS).quantize(Decimal("0.01"))
    projected = balance + expected_income - expected_expense
    status = "green" if projected >= buffer else "yellow" if projected >= 0 else "red"
    return LiquidityForecast(days=days, current_balance=balance, expected_income=expected_income,
                             expected_expense=expected_expense, buffer=buffer, projected_balance=projected,
                             status=status)


def month_sums(db: Session, conditions) -> dict[int, tuple[int, int]]:
    """Per month number: income and (negative) spending in cents of the bookings
    meeting the conditions, which must keep them within one year."""
    # Summed per day, in the order of the date-led report index, so the database
    # sorts nothing; the few hundred days are added up per month here.
    rows = db.execute(
        select(Transaction.booking_date, func.sum(case((Transaction.amount > 0, AMOUNT_CENTS), else_=0)),
               func.sum(case((Transaction.amount < 0, AMOUNT_CENTS), else_=0)))
        .where(*conditions).group_by(Transaction.booking_date)
    ).all()
    sums: dict[int, tuple[int, int]] = {}
    for day, income, expense in rows:
        month_income, month_expense = sums.get(day.month, (0, 0))
        sums[day.month] = (month_income + int(income or 0), month_expense + int(expense or 0))
    return sums


def booking_years(db: Session, today: date) -> list[int]:
    """The years that hold bookings, and the current one, ascending."""
    # Each step asks the date index for the first booking of a later year: one seek
    # per year instead of reading every booking.
    years = {today.year}
    first = select(func.min(Transaction.booking_date))
    day = db.scalar(first)
    while day is not None:
        years.add(day.year)
        if day.year == date.max.year:
            break
        day = db.scalar(first.where(Transaction.booking_date >= date(day.year + 1, 1, 1)))
    return sorted(years)


def monthly_summary(db: Session, year: int, scope: Scope | None, account_ids: list[int] | None) -> list[MonthRow]:
    """Twelve rows: the income and (negative) spending of each month of the year."""
    sums = month_sums(db, (Transaction.booking_date.between(*_year_range(year)),
                           account_condition(scope, account_ids, summing=True), _not_transfer(db)))
    return [MonthRow(month=f"{year:04d}-{m:02d}", income=_money(sums.get(m, (0, 0))[0]),
                     expense=_money(sums.get(m, (0, 0))[1])) for m in range(1, 13)]


def _category_facts(db: Session) -> dict[int, Category]:
    return {c.id: c for c in db.scalars(select(Category))}


def category_breakdown(db: Session, today: date, direction: Direction, scope: Scope | None,
                       account_ids: list[int] | None, days: int = 90) -> list[CategoryRow]:
    """Totals per category of the last `days` days in one direction, largest first;
    bookings without category form their own row."""
    rows = db.execute(
        select(Transaction.category_id, func.sum(AMOUNT_CENTS), func.count())
        .where(Transaction.booking_date.between(*last_days(today, days)), _direction_condition(direction),
               account_condition(scope, account_ids, summing=True), _not_transfer(db))
        .group_by(Transaction.category_id)
    ).all()
    categories = _category_facts(db)
    result = []
    for category_id, cents, count in rows:
        category = categories.get(category_id)
        result.append(CategoryRow(category_id=category_id, name=category.name if category else UNCATEGORISED,
                                  color=category.color if category else None, total=_money(abs(int(cents))),
                                  count=count))
    result.sort(key=lambda r: (-r.total, r.name.casefold()))
    return result


def year_matrix(db: Session, year: int, direction: Direction, scope: Scope | None,
                account_ids: list[int] | None) -> YearMatrix:
    """Per category the monthly totals of one direction ("01" to "12", months
    without bookings left out) and the year's total, largest first."""
    # One part per month, each grouping a month's bookings by category: twelve small
    # sorts instead of one over the year, and no month taken apart per booking.
    where = (_direction_condition(direction), account_condition(scope, account_ids, summing=True),
             _not_transfer(db))
    rows = db.execute(union_all(*(
        select(literal(m), Transaction.category_id, func.sum(AMOUNT_CENTS))
        .where(Transaction.booking_date.between(date(year, m, 1), _month_end(year, m)), *where)
        .group_by(Transaction.category_id)
        for m in range(1, 13)
    ))).all()
    months: dict[int | None, dict[str, int]] = {}
    for m, category_id, cents in rows:
        months.setdefault(category_id, {})[f"{int(m):02d}"] = abs(int(cents))
    categories = _category_facts(db)
    result = []
    for category_id, by_month in months.items():
        category = categories.get(category_id)
        result.append(MatrixRow(
            category_id=category_id, name=category.name if category else UNCATEGORISED,
            color=category.color if category else None,
            months={key: _money(cents) for key, cents in sorted(by_month.items())},
            total=_money(sum(by_month.values()))))
    result.sort(key=lambda r: (-r.total, r.name.casefold()))
    return YearMatrix(year=year, direction=direction, categories=result)


def balance_history(db: Session, today: date, days: int, scope: Scope | None,
                    account_ids: list[int] | None) -> list[BalancePoint]:
    """One point per day of the period, ending at today's balance: each earlier day's
    closing balance is today's minus everything booked after that day."""
    first, _ = last_days(today, days)
    accounts = list(db.scalars(accounts_of(scope, account_ids, only_in_total=True)))
    balance = sum((a.balance for a in accounts), Decimal("0.00"))
    chosen = {a.id for a in accounts}
    # Summed per day in the order of the date-led report index, which holds every
    # column read, so the database neither sorts nor reads a booking's row. The
    # account test is left out when every account is chosen (the usual total);
    # `+ 0` keeps the database off the account index (see account_condition).
    query = (select(Transaction.booking_date, func.sum(AMOUNT_CENTS))
             .where(Transaction.booking_date > first, Transaction.booking_date <= today)
             .group_by(Transaction.booking_date))
    if chosen != set(db.scalars(select(Account.id))):
        query = query.where((Transaction.account_id + 0).in_(sorted(chosen)))
    booked = {day: int(day_cents) for day, day_cents in db.execute(query)} if chosen else {}
    cents = int(balance * 100)
    points = []
    day = today
    while day >= first:
        points.append(BalancePoint(date=day, balance=from_cents(cents)))
        cents -= booked.get(day, 0)
        day -= timedelta(days=1)
    points.reverse()
    return points
