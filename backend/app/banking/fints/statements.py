"""Bank statements from FinTS into bookings: camt.052/053 pages through our
CAMT parser, MT940 (the fallback for banks without camt) through `mt-940`."""

from __future__ import annotations

import logging
from concurrent.futures import Future, ThreadPoolExecutor
from datetime import date
from decimal import Decimal

from app.banking.connector import BankError, BankErrorCode, Booking, Statement
from app.camt.parser import CamtDocument, CamtError, parse_camt, statements_of

logger = logging.getLogger(__name__)

DAMAGED_STATEMENT = ("Die Antwort der Bank war beschädigt: die Buchungen darin sind nicht lesbar. "
                     "Bitte später erneut abrufen.")


def from_camt(iban: str, booked_pages: list[bytes], pending_pages: list[bytes]) -> Statement:
    pages = [(_documents(page), True) for page in booked_pages if page and page.strip()]
    pages += [(_documents(page), False) for page in pending_pages if page and page.strip()]
    return _statement(iban, pages)


class CamtPages:
    """The camt pages of one fetch, each parsed on a helper thread as soon as it
    arrives, while the bank is asked for the next page: the XML is read in C
    without the interpreter lock, and the bank's work and the round trip hide
    most of the rest. `statement()` answers what `from_camt` answers over the
    same pages, a damaged page included (the first one in order counts)."""

    def __init__(self) -> None:
        self._pool = ThreadPoolExecutor(max_workers=1, thread_name_prefix="zv-camt")
        self._booked: list[Future] = []
        self._pending: list[Future] = []

    def add(self, page: bytes, *, booked: bool) -> None:
        if page and page.strip():
            (self._booked if booked else self._pending).append(self._pool.submit(_documents, page))

    def statement(self, iban: str) -> Statement:
        pages = [(f.result(), True) for f in self._booked] + [(f.result(), False) for f in self._pending]
        return _statement(iban, pages)

    def close(self) -> None:
        self._pool.shutdown(wait=False, cancel_futures=True)


def _documents(page: bytes) -> list[CamtDocument]:
    try:
        return parse_camt(page)
    except CamtError as exc:
        # the parser speaks of a file; this is a part of the bank's answer
        logger.warning("camt statement from the bank not readable: %s", exc)
        raise BankError(DAMAGED_STATEMENT, BankErrorCode.BAD_STATEMENT) from None


def _statement(iban: str, pages: list[tuple[list[CamtDocument], bool]]) -> Statement:
    """Booked pages first, then the pending ones, in the order the bank sent them."""
    bookings: list[Booking] = []
    closing: tuple[date, Decimal] | None = None
    fmt = ""
    for documents, booked in pages:
        if documents and not fmt:
            fmt = f"{documents[0].message}.{documents[0].version}"
        for stmt in statements_of(documents):
            for e in stmt.entries:
                bookings.append(Booking(
                    booking_date=e.booking_date, value_date=e.value_date, amount=e.amount,
                    currency=e.currency or stmt.currency or "EUR", counterparty=e.counterparty,
                    counterparty_iban=e.counterparty_iban, purpose=e.purpose,
                    end_to_end_id=e.end_to_end_id, mandate_id=e.mandate_id, bank_reference=e.reference,
                    booking_text=e.booking_text, booked=booked and e.booked,
                ))
            if booked and stmt.closing_balance is not None and stmt.closing_date is not None:
                if closing is None or stmt.closing_date >= closing[0]:
                    closing = (stmt.closing_date, stmt.closing_balance)
    return Statement(iban=iban, bookings=bookings, closing_balance=closing[1] if closing else None,
                     closing_date=closing[0] if closing else None, source_format=fmt or "camt")


def _text(value) -> str | None:
    text = " ".join(str(value).split()) if value else ""
    return text or None


def _cents(value) -> Decimal:
    return Decimal(str(value)).quantize(Decimal("0.01"))


def _reference(value) -> str | None:
    text = _text(value)
    return None if text is None or text.upper() == "NOTPROVIDED" else text


def from_mt940(iban: str, booked: list[bytes], pending: list[bytes]) -> Statement:
    import mt940

    bookings: list[Booking] = []
    closing: tuple[date, Decimal] | None = None
    for chunks, is_booked in ((booked, True), (pending, False)):
        data = b"".join(c for c in chunks if c)
        if not data.strip():
            continue
        try:
            # all opt-in fixes: ?31 as the other side's IBAN (German :86: layout), signed reversals, BOM
            transactions = mt940.models.Transactions(options=mt940.Options.all())
            transactions.parse(data.decode("iso-8859-1"))
        except Exception as exc:  # the library raises plain exceptions on broken input
            logger.warning("MT940 from bank not readable: %s", type(exc).__name__)
            raise BankError(DAMAGED_STATEMENT, BankErrorCode.BAD_STATEMENT) from None
        for tx in transactions:
            d = tx.data
            amount = d.get("amount")
            if amount is None or d.get("date") is None:
                continue
            purpose = _text(d.get("purpose")) or _text(d.get("transaction_details"))
            bookings.append(Booking(
                booking_date=d.get("entry_date") or d["date"], value_date=d.get("date"),
                amount=_cents(amount.amount), currency=amount.currency or "EUR",
                counterparty=_text(d.get("applicant_name")), counterparty_iban=_text(d.get("applicant_iban")),
                purpose=purpose, end_to_end_id=_reference(d.get("end_to_end_reference")),
                mandate_id=_text(d.get("additional_position_reference")),
                bank_reference=_text(d.get("bank_reference")), booking_text=_text(d.get("posting_text")),
                booked=is_booked,
            ))
        final = transactions.data.get("final_closing_balance")
        if is_booked and final is not None:
            closing = (final.date, _cents(final.amount.amount))
    return Statement(iban=iban, bookings=bookings, closing_balance=closing[1] if closing else None,
                     closing_date=closing[0] if closing else None, source_format="mt940")
