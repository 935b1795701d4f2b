"""Transactions: the filtered list, the user's review, the detail view and the
open count. The caller commits."""

from __future__ import annotations

from dataclasses import dataclass, replace
from datetime import date
from decimal import Decimal

from sqlalchemy import and_, case, func, literal_column, or_, select, text
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.banks.models import BankConnection
from app.categories.models import Category
from app.core.errors import ApiError
from app.transactions.models import Transaction
from app.transactions.schemas import (
    DetailAccount, DetailBank, DetailCategory, ListStats, RelatedTransaction, TransactionDetail, TransactionUpdate,
)

MAX_LIST_LIMIT = 2000


@dataclass
class TransactionFilter:
    reviewed: bool | None = None
    q: str | None = None
    date_from: date | None = None
    account_ids: list[int] | None = None
    category_id: int | None = None
    limit: int = MAX_LIST_LIMIT
    # the next page after the last row shown: (booking date, id) of that row
    before: tuple[date, int] | None = None
    # filters the screen applies to the loaded rows itself; the totals apply them here
    direction: str | None = None  # "in": above 0, "out": below 0
    uncategorized: bool = False


def parse_before(value: str | None) -> tuple[date, int] | None:
    """The `before` cursor "YYYY-MM-DD,id" of the list's next page."""
    if value is None or value == "":
        return None
    day, sep, tx_id = value.partition(",")
    try:
        if not sep:
            raise ValueError(value)
        return date.fromisoformat(day.strip()), int(tx_id)
    except ValueError:
        raise ApiError(422, "„before“ muss die Form JJJJ-MM-TT,ID haben") from None


def _like_pattern(text: str) -> str:
    escaped = text.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_")
    return f"%{escaped}%"


# Columns of a list row, in the order of TransactionOut.
LIST_COLUMNS = (
    Transaction.id, Transaction.account_id, Transaction.booking_date, Transaction.value_date,
    Transaction.amount, Transaction.currency, Transaction.counterparty, Transaction.counterparty_iban,
    Transaction.purpose, Transaction.category_id, Transaction.category_source, Transaction.reviewed,
    Transaction.related_tx_id,
)


# A search's first screen (up to RECENT_SEARCH_PAGE rows) is first looked for among
# the newest rows of the other filters, in windows of these sizes: a common word fills
# its page from the first, smaller one; a page of 2 000 rarely fits into them.
RECENT_SEARCH_WINDOWS = (1000, 5000)
RECENT_SEARCH_PAGE = 100
# A word with at most this many matches in the whole stock is answered by the index at once.
FEW_MATCHES = 1000


def list_rows(db: Session, f: TransactionFilter) -> list[dict]:
    """Newest first; `q` matches counterparty, purpose or IBAN regardless of case.
    Plain column rows in wire form: the list is up to 2000 rows and is asked for
    on every filter change, so it skips loading full model objects."""
    if f.limit < 1:
        raise ApiError(422, "„limit“ muss mindestens 1 sein")
    limit = min(f.limit, MAX_LIST_LIMIT)
    order = (Transaction.booking_date.desc(), Transaction.id.desc())
    values_list = _recent_matches(db, f, limit, order)
    if values_list is None:
        values_list = db.execute(_filtered(db, select(*LIST_COLUMNS), f).order_by(*order).limit(limit)).all()
    names = [c.key for c in LIST_COLUMNS]
    rows = []
    for values in values_list:
        row = dict(zip(names, values))
        row["booking_date"] = row["booking_date"].isoformat()
        row["value_date"] = row["value_date"].isoformat() if row["value_date"] else None
        row["amount"] = float(row["amount"])  # two decimals, exact as a JSON number
        rows.append(row)
    return rows


def _recent_matches(db: Session, f: TransactionFilter, limit: int, order) -> list | None:
    """A word found in many bookings fills a page from the newest ones: the page is
    sought among the newest rows of the other filters first, substring by substring,
    instead of collecting every match from the search index (a sixth of a million
    bookings for a common word) only to keep the newest. When those rows hold fewer
    matches than the page, nothing is answered and the index is asked."""
    needle = (f.q or "").strip().casefold()
    if len(needle) < 3 or limit > RECENT_SEARCH_PAGE or db.get_bind().dialect.name != "sqlite":
        return None
    if _at_most_matches(db, needle, FEW_MATCHES):
        return None  # a rare word: its few matches are sorted quicker than rows are scanned
    others = _filtered(db, select(*LIST_COLUMNS, Transaction.search_text), replace(f, q=None)).order_by(*order)
    for window in RECENT_SEARCH_WINDOWS:
        # a full page among the newest `window` rows holds the newest matches of all rows
        recent = others.limit(window).subquery()
        matches = db.execute(
            select(*(recent.c[column.key] for column in LIST_COLUMNS)).where(recent.c.search_text.like(_like_pattern(needle), escape="\\"))
            .order_by(recent.c.booking_date.desc(), recent.c.id.desc()).limit(limit)).all()
        if len(matches) == limit:
            return matches
    return None


def list_stats(db: Session, f: TransactionFilter) -> ListStats:
    """Count and sums over every booking the filter matches, not only the rows of one
    page. Bookings paired as an internal transfer count apart ("Umbuchungen"): moving
    money between one's own accounts is neither income nor expense."""
    transfer = Transaction.related_tx_id.is_not(None)
    own = Transaction.related_tx_id.is_(None)
    query = _filtered(db, select(
        func.count(),
        func.sum(case((and_(own, Transaction.amount > 0), Transaction.amount), else_=0)),
        func.sum(case((and_(own, Transaction.amount < 0), Transaction.amount), else_=0)),
        func.sum(case((transfer, 1), else_=0)),
        func.sum(case((transfer, Transaction.amount), else_=0)),
    ).select_from(Transaction), f)
    count, income, expense, transfer_count, transfer_sum = db.execute(query).one()
    # the sums keep the amount column's type, so they come back as Decimal (None over no rows)
    zero = Decimal("0.00")
    return ListStats(count=int(count), income=income or zero, expense=expense or zero,
                     transfer_count=int(transfer_count or 0), transfer_sum=transfer_sum or zero)


def _at_most_matches(db: Session, needle: str, most: int) -> bool:
    """Whether SQLite's trigram index holds no more than `most` matches of the
    needle (three characters or more); it stops counting past that."""
    found = _index_matches(needle).limit(most + 1).subquery()
    return db.execute(select(func.count()).select_from(found)).scalar_one() <= most


def _index_matches(needle: str):
    """The row ids SQLite's trigram index finds for the needle, searched as one phrase."""
    phrase = '"' + needle.replace('"', '""') + '"'
    return (select(literal_column("rowid")).select_from(text("transactions_fts"))
            .where(literal_column("transactions_fts").op("MATCH")(phrase)))


def _search_condition(db: Session, needle: str):
    """Substring match on the case-folded search text. On SQLite a needle of three
    or more characters goes through the trigram index; shorter ones have no trigram
    and are scanned. PostgreSQL answers the LIKE from its pg_trgm index."""
    if len(needle) >= 3 and db.get_bind().dialect.name == "sqlite":
        return Transaction.id.in_(_index_matches(needle))
    return Transaction.search_text.like(_like_pattern(needle), escape="\\")


def _filtered(db: Session, query, f: TransactionFilter):
    if f.reviewed is not None:
        query = query.where(Transaction.reviewed == f.reviewed)
    needle = (f.q or "").strip().casefold()
    if needle:
        query = query.where(_search_condition(db, needle))
    if f.date_from is not None:
        query = query.where(Transaction.booking_date >= f.date_from)
    if f.account_ids:
        query = query.where(Transaction.account_id.in_(f.account_ids))
    if f.category_id is not None:
        query = query.where(Transaction.category_id == f.category_id)
    if f.before is not None:
        day, tx_id = f.before
        query = query.where(or_(Transaction.booking_date < day,
                                and_(Transaction.booking_date == day, Transaction.id < tx_id)))
    if f.direction == "in":
        query = query.where(Transaction.amount > 0)
    elif f.direction == "out":
        query = query.where(Transaction.amount < 0)
    if f.uncategorized:
        query = query.where(Transaction.category_id.is_(None))
    return query


def get_transaction(db: Session, tx_id: int) -> Transaction:
    tx = db.get(Transaction, tx_id)
    if tx is None:
        raise ApiError(404, "Buchung nicht gefunden")
    return tx


def update_transaction(db: Session, tx_id: int, data: TransactionUpdate) -> Transaction:
    """A category chosen by the user is marked `manual`; removing it clears
    where it came from."""
    tx = get_transaction(db, tx_id)
    sent = data.model_fields_set
    if "category_id" in sent:
        if data.category_id is None:
            tx.category_id = None
            tx.category_source = None
            tx.rule_id = None
        else:
            if db.get(Category, data.category_id) is None:
                raise ApiError(422, "Kategorie nicht gefunden")
            tx.category_id = data.category_id
            tx.category_source = "manual"
            tx.rule_id = None
    if "reviewed" in sent:
        if data.reviewed is None:
            raise ApiError(422, "„reviewed“ muss wahr oder falsch sein")
        tx.reviewed = data.reviewed
    db.flush()
    return tx


def transaction_detail(db: Session, tx_id: int) -> TransactionDetail:
    tx = get_transaction(db, tx_id)
    account = db.get(Account, tx.account_id)
    bank = db.get(BankConnection, account.bank_id) if account else None
    category = db.get(Category, tx.category_id) if tx.category_id else None
    related = db.get(Transaction, tx.related_tx_id) if tx.related_tx_id else None
    related_account = db.get(Account, related.account_id) if related else None
    return TransactionDetail(
        id=tx.id, account_id=tx.account_id, amount=tx.amount, currency=tx.currency,
        booking_date=tx.booking_date, value_date=tx.value_date, counterparty=tx.counterparty,
        counterparty_iban=tx.counterparty_iban, purpose=tx.purpose, end_to_end_id=tx.end_to_end_id,
        mandate_id=tx.mandate_id, fints_id=tx.fints_id, bank_reference=tx.bank_reference,
        booking_text=tx.booking_text, source=tx.source, reviewed=tx.reviewed, category_id=tx.category_id,
        category=DetailCategory(id=category.id, name=category.name, color=category.color,
                                datev_account=category.datev_account) if category else None,
        category_source=tx.category_source, rule_id=tx.rule_id, related_tx_id=tx.related_tx_id,
        account=DetailAccount(id=account.id, label=account.label, iban=account.iban,
                              holder_name=account.holder_name) if account else None,
        bank=DetailBank(id=bank.id, name=bank.name) if bank else None,
        related_transaction=RelatedTransaction(
            id=related.id, account_label=related_account.label if related_account else None,
            amount=related.amount, booking_date=related.booking_date) if related else None,
    )


def unreviewed_count(db: Session) -> int:
    return db.scalar(select(func.count()).select_from(Transaction).where(Transaction.reviewed.is_(False)))
