"""Recipient suggestions for the transfer form: address book entries, earlier
transfers and the payees of outgoing bookings, best known first.

A substring search over all bookings would scan every row on each keystroke, so
the payees of the bookings are kept as an aggregate in memory (one entry per
IBAN), grouped by the database when it is first needed. It is brought up to
date before each search: bookings with an id above the last one seen are
folded in; when the number of bookings shows that some were removed, the
aggregate is rebuilt.
"""

from __future__ import annotations

import bisect
import threading
from dataclasses import dataclass

from sqlalchemy import func, or_, select
from sqlalchemy.orm import Session

from app.core.iban import compact_iban
from app.transactions.models import Transaction
from app.transfers.models import TransferJob, TransferTemplate
from app.transfers.schemas import Suggestion

LIMIT = 10
_TEMPLATE_CANDIDATES = 50


@dataclass
class _Payee:
    name: str
    folded: str
    count: int
    last_id: int


class _PayeeAggregate:
    def __init__(self) -> None:
        self.by_iban: dict[str, _Payee] = {}
        self.max_id = 0
        self.rows = 0
        self._ranked: list[tuple[str, _Payee]] | None = None
        self._names, self._name_starts = "", [0]
        self._ibans, self._iban_starts = "", [0]

    def ranked(self) -> list[tuple[str, _Payee]]:
        """Payees by number of bookings, most first (kept until new bookings come in),
        with their names and IBANs joined into one text each for fast searching."""
        if self._ranked is None:
            self._ranked = sorted(self.by_iban.items(), key=lambda item: -item[1].count)
            self._names, self._name_starts = _joined(payee.folded for _, payee in self._ranked)
            self._ibans, self._iban_starts = _joined(iban for iban, _ in self._ranked)
        return self._ranked

    def best(self, folded: str, iban_part: str, limit: int) -> list[tuple[str, _Payee]]:
        """The `limit` most used payees whose name contains `folded` or whose IBAN
        contains `iban_part` (either may be empty: not searched)."""
        ranked = self.ranked()
        if not folded and not iban_part:
            return ranked[:limit]
        hits: set[int] = set()
        for text, starts, needle in ((self._names, self._name_starts, folded),
                                     (self._ibans, self._iban_starts, iban_part)):
            found = 0
            position = text.find(needle) if needle else -1
            while position != -1 and found < limit:
                index = bisect.bisect_right(starts, position) - 1
                hits.add(index)
                found += 1
                following = starts[index + 1] if index + 1 < len(starts) else len(text)
                position = text.find(needle, following)
        return [ranked[i] for i in sorted(hits)[:limit]]

    def fold(self, rows) -> None:
        if rows:
            self._ranked = None
        for row_id, amount, name, iban in rows:
            self.rows += 1
            self.max_id = max(self.max_id, row_id)
            if amount is None or amount >= 0 or not iban or not name:
                continue
            iban = compact_iban(iban)
            payee = self.by_iban.get(iban)
            if payee is None:
                self.by_iban[iban] = _Payee(name, name.casefold(), 1, row_id)
            else:
                payee.count += 1
                if row_id > payee.last_id:  # the newest booking names the payee
                    payee.name, payee.folded, payee.last_id = name, name.casefold(), row_id


def _joined(parts) -> tuple[str, list[int]]:
    """The parts joined by line breaks, and where each part starts."""
    starts, pieces, offset = [], [], 0
    for part in parts:
        starts.append(offset)
        pieces.append(part)
        offset += len(part) + 1
    return "\n".join(pieces), starts


_BOOKING_COLUMNS = (Transaction.id, Transaction.amount, Transaction.counterparty, Transaction.counterparty_iban)
_aggregates: dict[str, _PayeeAggregate] = {}
_lock = threading.Lock()


def _rebuilt(db: Session) -> _PayeeAggregate:
    """The aggregate of all bookings, grouped by the database: one row per IBAN with
    its number of outgoing bookings and the name on the newest of them."""
    aggregate = _PayeeAggregate()
    # bounded by the newest id seen first, so bookings added meanwhile are folded in later
    aggregate.max_id = db.scalar(select(func.max(Transaction.id))) or 0
    aggregate.rows = db.scalar(select(func.count()).select_from(Transaction)
                               .where(Transaction.id <= aggregate.max_id)) or 0
    per_iban = (select(Transaction.counterparty_iban.label("iban"), func.count().label("n"),
                       func.max(Transaction.id).label("last_id"))
                .where(Transaction.id <= aggregate.max_id, Transaction.amount < 0,
                       Transaction.counterparty_iban.is_not(None),
                       Transaction.counterparty.is_not(None), Transaction.counterparty != "")
                .group_by(Transaction.counterparty_iban)).subquery()
    for iban, count, last_id, name in db.execute(
            select(per_iban.c.iban, per_iban.c.n, per_iban.c.last_id, Transaction.counterparty)
            .join(Transaction, Transaction.id == per_iban.c.last_id)):
        iban = compact_iban(iban)
        known = aggregate.by_iban.get(iban)
        if known is None:
            aggregate.by_iban[iban] = _Payee(name, name.casefold(), count, last_id)
        else:  # the same IBAN stored in two spellings
            known.count += count
            if last_id > known.last_id:
                known.name, known.folded, known.last_id = name, name.casefold(), last_id
    return aggregate


def _current_payees(db: Session) -> _PayeeAggregate:
    key = str(db.get_bind().url)
    with _lock:
        aggregate = _aggregates.get(key)
        if aggregate is not None:
            total = db.scalar(select(func.count()).select_from(Transaction)) or 0
            newer = db.execute(select(*_BOOKING_COLUMNS).where(Transaction.id > aggregate.max_id)).all()
            if aggregate.rows + len(newer) == total:
                aggregate.fold(newer)
                return aggregate
        aggregate = _aggregates[key] = _rebuilt(db)
        return aggregate


def suggest(db: Session, q: str | None) -> list[Suggestion]:
    text = (q or "").strip()
    folded = text.casefold()
    # only input with a digit is taken for part of an IBAN ("de" alone would match every German one)
    iban_part = compact_iban(text) if any(ch.isdigit() for ch in text) else ""

    def matching(iban_column, *name_columns):
        conditions = [column.icontains(text, autoescape=True) for column in name_columns]
        if iban_part:
            conditions.append(iban_column.icontains(iban_part, autoescape=True))
        return or_(*conditions)

    found: dict[str, Suggestion] = {}

    def offer(name: str, iban: str, count: int) -> None:
        known = found.get(iban)
        if known is None or count > known.usage_count:
            found[iban] = Suggestion(name=name, iban=iban, usage_count=count)

    templates = select(TransferTemplate.recipient_name, TransferTemplate.recipient_iban, TransferTemplate.usage_count)
    if text:
        templates = templates.where(matching(TransferTemplate.recipient_iban, TransferTemplate.recipient_name,
                                             TransferTemplate.name))
    for name, iban, count in db.execute(
            templates.order_by(TransferTemplate.usage_count.desc()).limit(_TEMPLATE_CANDIDATES)):
        offer(name, iban, count)

    transfers = (select(TransferJob.recipient_name, TransferJob.recipient_iban, func.count())
                 .where(TransferJob.status == "completed").group_by(TransferJob.recipient_iban,
                                                                    TransferJob.recipient_name))
    if text:
        transfers = transfers.where(matching(TransferJob.recipient_iban, TransferJob.recipient_name))
    for name, iban, count in db.execute(transfers):
        offer(name, iban, count)

    for iban, payee in _current_payees(db).best(folded, iban_part, LIMIT):
        offer(payee.name, iban, payee.count)

    ranked = sorted(found.values(), key=lambda s: (-s.usage_count, s.name.casefold()))
    return ranked[:LIMIT]
