"""Runs the rules against stored bookings and against bookings as they arrive.

Bookings categorised by hand (`manual`) are never part of any target set, so
no rule operation can change them.
"""

from __future__ import annotations

from collections.abc import Sequence

from sqlalchemy import BigInteger, ColumnElement, and_, func, or_, select, type_coerce, update
from sqlalchemy.orm import Session

from app.categories.models import Category
from app.rules.matching import BookingColumns, RuleSpec, winning_rules
from app.rules.models import Rule
from app.transactions.models import Transaction

RULE = "rule"
MANUAL = "manual"
TRANSFER = "transfer"


def _not_manual() -> ColumnElement[bool]:
    return func.coalesce(Transaction.category_source, "") != MANUAL


def target_condition(scope: str) -> ColumnElement[bool]:
    """`unreviewed`: open bookings; `all`: uncategorised ones and those whose
    category came from a rule or a transfer pairing."""
    if scope == "unreviewed":
        return and_(Transaction.reviewed.is_(False), _not_manual())
    return and_(_not_manual(), or_(Transaction.category_id.is_(None),
                                   Transaction.category_source.in_((RULE, TRANSFER))))


def rule_specs(db: Session) -> list[RuleSpec]:
    """All rules that can categorise; a rule whose category is gone cannot."""
    rows = db.execute(select(Rule, Category.direction).join(Category, Rule.category_id == Category.id))
    return [RuleSpec(id=rule.id, pattern=rule.pattern, field=rule.field, category_id=rule.category_id,
                     priority=rule.priority, direction=direction,
                     account_ids=frozenset(rule.account_ids) if rule.account_ids else None)
            for rule, direction in rows]


# The amount as stored (integer cents): only its sign matters here, and skipping
# the Decimal conversion of every row keeps a bulk run fast.
_AMOUNT_CENTS = type_coerce(Transaction.amount, BigInteger)
_COLUMNS = (Transaction.id, Transaction.account_id, _AMOUNT_CENTS, Transaction.counterparty,
            Transaction.purpose, Transaction.counterparty_iban, Transaction.category_id,
            Transaction.category_source, Transaction.rule_id, Transaction.reviewed)


_UPDATE_CHUNK = 500  # ids per statement, well below every database's parameter limit


def _write_rule_categories(db: Session, changes: dict[RuleSpec, list[int]]) -> int:
    """One UPDATE per rule and chunk of booking ids: far fewer statements than rows.
    The ids were read before; a booking categorised by hand since then (in
    another request or another backend on the same database) is left alone."""
    table = Transaction.__table__
    not_manual = func.coalesce(table.c.category_source, "") != MANUAL
    written = 0
    for rule, ids in changes.items():
        for start in range(0, len(ids), _UPDATE_CHUNK):
            written += db.connection().execute(
                update(table).where(table.c.id.in_(ids[start:start + _UPDATE_CHUNK]), not_manual)
                .values(category_id=rule.category_id, category_source=RULE, rule_id=rule.id, reviewed=True)
            ).rowcount
    return written


def apply_rules(db: Session, scope: str, only_rule_id: int | None = None) -> int:
    """Gives every booking of the scope the category of its winning rule; with
    only_rule_id, only where that rule wins. Answers the number of bookings changed.
    One pass over the needed columns; only changed rows are written."""
    specs = rule_specs(db)
    if only_rule_id is not None and not any(spec.id == only_rule_id for spec in specs):
        return 0
    # Core execution: plain tuples, no ORM loading per row
    rows = db.connection().execute(select(*_COLUMNS).where(target_condition(scope))).all()
    if not rows:
        return 0
    (ids, account_ids, amounts, counterparties, purposes, ibans,
     category_ids, sources, rule_ids, reviewed) = zip(*rows)
    winners = winning_rules(specs, BookingColumns(account_ids, amounts, counterparties, purposes, ibans))
    changes: dict[RuleSpec, list[int]] = {}
    for n, winner in enumerate(winners):
        if winner is None or (only_rule_id is not None and winner.id != only_rule_id):
            continue
        if (category_ids[n], sources[n], rule_ids[n], reviewed[n]) != (winner.category_id, RULE, winner.id, True):
            changes.setdefault(winner, []).append(ids[n])
    return _write_rule_categories(db, changes)


def categorize_new_rows(db: Session, rows: Sequence[dict]) -> int:
    """Hook for bookings as they are stored (statement import, bank sync), given as
    the column dicts about to be inserted: the winning rule sets the category of
    each. Rows that already carry a category keep it. Answers how many were categorised."""
    open_rows = [row for row in rows if row.get("category_id") is None and row.get("category_source") != MANUAL]
    specs = rule_specs(db) if open_rows else []
    if not specs:
        return 0
    columns = BookingColumns([row["account_id"] for row in open_rows], [row["amount"] for row in open_rows],
                             [row.get("counterparty") for row in open_rows],
                             [row.get("purpose") for row in open_rows],
                             [row.get("counterparty_iban") for row in open_rows])
    categorised = 0
    for row, winner in zip(open_rows, winning_rules(specs, columns)):
        if winner is None:
            # every row keeps the same keys, so the bulk insert stays one batch
            row.update(category_id=None, category_source=None, rule_id=None)
        else:
            row.update(category_id=winner.category_id, category_source=RULE, rule_id=winner.id, reviewed=True)
            categorised += 1
    return categorised
