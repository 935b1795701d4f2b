"""Pairs the stored bookings of transfers between own accounts. The caller commits."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from datetime import date, timedelta

from sqlalchemy import func, select, update
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.categories.models import Category
from app.rules.engine import MANUAL, TRANSFER
from app.transactions.models import Transaction
from app.transfer_pairing.pairing import MAX_DAYS_APART, PairingCandidate, find_transfer_pairs


def _transfer_category(categories: list[Category], account_scope: str | None) -> int | None:
    """The first transfer category (direction `both`) that serves the account's scope."""
    scope = account_scope or "business"
    for category in categories:
        if category.scope in ("both", scope):
            return category.id
    return None


def _widened(first: date, last: date) -> tuple[date, date]:
    """The period widened by the pairing window, but not past the calendar's ends."""
    margin = timedelta(days=MAX_DAYS_APART)
    return (first - margin if first - date.min > margin else date.min,
            last + margin if date.max - last > margin else date.max)


def detect_transfers(db: Session) -> int:
    """Links both bookings of every transfer not linked yet, over all bookings;
    answers the number of pairs. Bookings categorised by hand keep their category.
    (Bookings as they are stored are paired by plan_links_for_new.)"""
    accounts = {account.id: account for account in db.scalars(select(Account))}
    rows = db.execute(select(Transaction.id, Transaction.account_id, Transaction.amount, Transaction.booking_date,
                             Transaction.counterparty_iban).where(Transaction.related_tx_id.is_(None))).all()
    candidates = [PairingCandidate(row.id, row.account_id, row.amount, row.booking_date, row.counterparty_iban)
                  for row in rows]
    pairs = find_transfer_pairs(candidates, {account_id: a.iban for account_id, a in accounts.items()})
    if not pairs:
        return 0
    transfer_categories = list(db.scalars(select(Category).where(Category.direction == "both")
                                          .order_by(Category.sort_order, Category.id)))
    for first_id, second_id in pairs:
        first, second = db.get(Transaction, first_id), db.get(Transaction, second_id)
        first.related_tx_id, second.related_tx_id = second.id, first.id
        for tx in (first, second):
            category_id = _transfer_category(transfer_categories, accounts[tx.account_id].scope)
            if category_id is not None and tx.category_source != MANUAL:
                tx.category_id, tx.category_source, tx.rule_id, tx.reviewed = category_id, TRANSFER, None, True
    db.flush()
    return len(pairs)


# --- pairing bookings as they are stored --------------------------------------------

_PARTNER_LOOKUP_CHUNK = 500  # amounts per query, well below every database's parameter limit
_CATEGORY_FIELDS = ("category_id", "category_source", "rule_id", "reviewed")


@dataclass
class PlannedLink:
    row: dict  # the new booking's column dict, already carrying the link
    partner_id: int
    partner_category: int | None  # None: the partner keeps its category
    before: tuple  # the new booking's category fields without the link


def plan_links_for_new(db: Session, account_id: int, rows: Sequence[dict]) -> list[PlannedLink]:
    """Finds the partners of bookings about to be inserted into one account, with
    reads only, so the write that follows stays short. Candidates are looked up
    by opposite amount and date (an index serves this), so the cost follows the
    number of new bookings, not the size of the database. Each planned row dict
    gets the link and the transfer category; link_planned completes the partner."""
    if not rows:
        return []
    accounts = {account.id: account for account in db.scalars(select(Account))}
    first, last = _widened(min(r["booking_date"] for r in rows), max(r["booking_date"] for r in rows))
    opposite = sorted({-row["amount"] for row in rows if row["amount"] != 0})
    partners: list[PairingCandidate] = []
    for start in range(0, len(opposite), _PARTNER_LOOKUP_CHUNK):
        found = db.execute(
            select(Transaction.id, Transaction.account_id, Transaction.amount, Transaction.booking_date,
                   Transaction.counterparty_iban)
            .where(Transaction.amount.in_(opposite[start:start + _PARTNER_LOOKUP_CHUNK]),
                   Transaction.booking_date.between(first, last),
                   Transaction.related_tx_id.is_(None), Transaction.account_id != account_id))
        partners += [PairingCandidate(*row) for row in found]
    if not partners:
        return []
    # new bookings get negative stand-in ids until the insert gives them real ones
    new = [PairingCandidate(-(n + 1), account_id, row["amount"], row["booking_date"], row.get("counterparty_iban"))
           for n, row in enumerate(rows)]
    pairs = find_transfer_pairs(new + partners, {a_id: a.iban for a_id, a in accounts.items()})
    categories = list(db.scalars(select(Category).where(Category.direction == "both")
                                 .order_by(Category.sort_order, Category.id)))
    account_of = {p.id: p.account_id for p in partners}
    links = []
    for first_id, second_id in pairs:
        if (first_id < 0) == (second_id < 0):
            continue  # two stored bookings: not this import's business
        stand_in, partner = (first_id, second_id) if first_id < 0 else (second_id, first_id)
        row = rows[-stand_in - 1]
        link = PlannedLink(row, partner, _transfer_category(categories, accounts[account_of[partner]].scope),
                           tuple(row.get(f) for f in _CATEGORY_FIELDS))
        row["related_tx_id"] = partner
        own_category = _transfer_category(categories, accounts[account_id].scope)
        if own_category is not None:
            row.update(category_id=own_category, category_source=TRANSFER, rule_id=None, reviewed=True)
        links.append(link)
    # every row keeps the same keys, so the bulk insert stays one batch
    for row in rows:
        for name in ("related_tx_id", "category_id", "category_source", "rule_id"):
            row.setdefault(name, None)
    return links


def link_planned(db: Session, links: Sequence[PlannedLink], new_ids: dict[int, int]) -> int:
    """Points each planned partner at its new booking (new_ids: id(row dict) to
    the inserted id). A partner that another write linked since the plan was
    made keeps that link, and the new booking loses its own. Answers the pairs made."""
    table = Transaction.__table__
    made = 0
    for link in links:
        new_id = new_ids[id(link.row)]
        taken = db.connection().execute(
            update(table).where(table.c.id == link.partner_id, table.c.related_tx_id.is_(None))
            .values(related_tx_id=new_id)).rowcount
        if taken != 1:
            db.connection().execute(update(table).where(table.c.id == new_id).values(
                related_tx_id=None, **dict(zip(_CATEGORY_FIELDS, link.before))))
            continue
        made += 1
        if link.partner_category is not None:
            db.connection().execute(
                update(table).where(table.c.id == link.partner_id,
                                    func.coalesce(table.c.category_source, "") != MANUAL)
                .values(category_id=link.partner_category, category_source=TRANSFER, rule_id=None,
                        reviewed=True))
    return made
