"""Rules: create, change, apply, test, usage, delete and re-apply. The caller commits."""

from __future__ import annotations

from sqlalchemy import func, select, update
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.categories.models import Category
from app.core.errors import ApiError
from app.rules.engine import RULE, apply_rules, target_condition
from app.rules.matching import BookingColumns, pattern_hits
from app.rules.models import Rule
from app.rules.schemas import MAX_SAMPLE, MatchResult, RuleIn, RuleTestIn, SampleBooking
from app.transactions.models import Transaction


def list_rules(db: Session) -> list[Rule]:
    """In the order the rules are tried."""
    return list(db.scalars(select(Rule).order_by(Rule.priority, Rule.id)))


def get_rule(db: Session, rule_id: int) -> Rule:
    rule = db.get(Rule, rule_id)
    if rule is None:
        raise ApiError(404, "Regel nicht gefunden")
    return rule


def _checked_account_ids(db: Session, account_ids: list[int] | None) -> list[int] | None:
    if not account_ids:
        return None
    unique = list(dict.fromkeys(account_ids))
    known = set(db.scalars(select(Account.id).where(Account.id.in_(unique))))
    missing = [account_id for account_id in unique if account_id not in known]
    if missing:
        raise ApiError(422, f"Konto nicht gefunden: #{missing[0]}")
    return unique


def _fill(db: Session, rule: Rule, data: RuleIn) -> None:
    if db.get(Category, data.category_id) is None:
        raise ApiError(422, "Kategorie nicht gefunden")
    rule.pattern, rule.field, rule.category_id = data.pattern, data.field, data.category_id
    rule.priority = data.priority
    rule.account_ids = _checked_account_ids(db, data.account_ids)


def create_rule(db: Session, data: RuleIn, apply_to: str) -> tuple[Rule, int]:
    """Answers the rule and how many existing bookings it categorised."""
    rule = Rule()
    _fill(db, rule, data)
    db.add(rule)
    db.flush()
    applied = 0 if apply_to == "none" else apply_rules(db, apply_to, only_rule_id=rule.id)
    return rule, applied


def update_rule(db: Session, rule_id: int, data: RuleIn) -> Rule:
    rule = get_rule(db, rule_id)
    _fill(db, rule, data)
    db.flush()
    return rule


def apply_rule(db: Session, rule_id: int, scope: str) -> int:
    rule = get_rule(db, rule_id)
    if rule.category_id is None:
        raise ApiError(409, "Die Kategorie dieser Regel wurde gelöscht – bitte der Regel eine Kategorie zuweisen")
    return apply_rules(db, scope, only_rule_id=rule.id)


def reapply_all(db: Session) -> int:
    return apply_rules(db, "all")


def _sample(transactions) -> list[SampleBooking]:
    return [SampleBooking(id=tx.id, account_id=tx.account_id, booking_date=tx.booking_date,
                          counterparty=tx.counterparty, amount=tx.amount) for tx in transactions]


def match_pattern(db: Session, data: RuleTestIn) -> MatchResult:
    """How many bookings of the scope the pattern would match, newest first."""
    rows = db.execute(
        select(Transaction.id, Transaction.account_id, Transaction.booking_date, Transaction.amount,
               Transaction.counterparty, Transaction.purpose, Transaction.counterparty_iban)
        .where(target_condition(data.scope))
        .order_by(Transaction.booking_date.desc(), Transaction.id.desc())
    ).all()
    columns = BookingColumns([row.account_id for row in rows], [row.amount for row in rows],
                             [row.counterparty for row in rows], [row.purpose for row in rows],
                             [row.counterparty_iban for row in rows])
    account_ids = frozenset(data.account_ids) if data.account_ids else None
    hits = pattern_hits(data.pattern, data.field, account_ids, columns)
    return MatchResult(count=len(hits), sample=_sample(rows[i] for i in hits[:MAX_SAMPLE]))


def _categorised_by(rule_id: int):
    return (Transaction.rule_id == rule_id) & (Transaction.category_source == RULE)


def rule_usage(db: Session, rule_id: int) -> MatchResult:
    """The bookings whose category still comes from this rule."""
    get_rule(db, rule_id)
    count = db.scalar(select(func.count()).select_from(Transaction).where(_categorised_by(rule_id)))
    newest = db.scalars(select(Transaction).where(_categorised_by(rule_id))
                        .order_by(Transaction.booking_date.desc(), Transaction.id.desc()).limit(MAX_SAMPLE))
    return MatchResult(count=count, sample=_sample(newest))


def delete_rule(db: Session, rule_id: int, cascade: str) -> int:
    """`undo` makes the bookings categorised by this rule open again; `keep` leaves
    their category. Both dissolve the link. Answers the number made open again."""
    rule = get_rule(db, rule_id)
    undone = 0
    if cascade == "undo":
        undone = db.execute(
            update(Transaction).where(_categorised_by(rule_id))
            .values(category_id=None, category_source=None, rule_id=None, reviewed=False)
            .execution_options(synchronize_session=False)
        ).rowcount
    db.execute(update(Transaction).where(Transaction.rule_id == rule_id).values(rule_id=None)
               .execution_options(synchronize_session=False))
    db.delete(rule)
    db.flush()
    return undone
