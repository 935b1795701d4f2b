"""Bookings of one account over FinTS, page by page.

camt (HKCAZ) where the bank offers it for the account, else MT940 (HKKAZ); a
bank that refuses camt for the account is asked again for MT940. When the
connection breaks after some pages, the bookings received are kept and the
statement says why it is incomplete.
"""

from __future__ import annotations

from dataclasses import replace
from datetime import date
from typing import TYPE_CHECKING

from app.banking.connector import BankAccount, BankError, BankErrorCode, ends_dialog
from app.banking.fints import library
from app.banking.fints.errors import continuation_point, replies_of
from app.banking.fints.operation import Body, segment_refusal
from app.banking.fints.statements import CamtPages, from_mt940

if TYPE_CHECKING:
    from app.banking.fints.dialog import FintsDialog

_MAX_PAGES = 10000


class _CamtRefused(Exception):
    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message


def bookings(session: FintsDialog, account: BankAccount, date_from: date, date_to: date) -> Body:
    formats = _camt_allowed(session, account)
    if formats:
        try:
            return (yield from _fetch_pages(session, account, date_from, date_to, formats))
        except _CamtRefused as refused:
            session.protocol.add("Buchungsabruf", f"{account.iban}: camt abgelehnt ({refused.message}); "
                                                f"Abruf als MT940.")
    return (yield from _fetch_pages(session, account, date_from, date_to, []))


def _camt_allowed(session: FintsDialog, account: BankAccount) -> list[str]:
    hicazs = session.client.bpd.find_segment_first("HICAZS")
    if hicazs is None:
        return []
    upd = session.upd_for(account.iban, account.account_number)
    if upd is not None and upd.allowed_transactions:
        names = {t.transaction for t in upd.allowed_transactions if t is not None}
        if names and "HKCAZ" not in names:
            return []
    return [m for m in hicazs.parameter.supported_camt_formats if m]


def _statement_request(session: FintsDialog, account: BankAccount, date_from: date, date_to: date,
                       formats: list[str]):
    """The segment for one page, by the bank's continuation point."""
    sepa = session.sepa(account)
    if formats:
        from fints.formals import SupportedMessageTypes
        from fints.segments.statement import HKCAZ1

        return lambda td: HKCAZ1(
            account=library.account_of(HKCAZ1, sepa), supported_camt_messages=SupportedMessageTypes(formats),
            all_accounts=False, date_start=date_from, date_end=date_to, touchdown_point=td)
    from fints.segments.statement import HKKAZ5, HKKAZ6, HKKAZ7

    hkkaz = library.highest_supported(session.client, HKKAZ5, HKKAZ6, HKKAZ7)
    if hkkaz is None:
        raise BankError("Die Bank bietet keinen Buchungsabruf an (weder camt noch MT940).", BankErrorCode.UNSUPPORTED)
    return lambda td: hkkaz(account=library.account_of(hkkaz, sepa), all_accounts=False,
                            date_start=date_from, date_end=date_to, touchdown_point=td)


def _fetch_pages(session: FintsDialog, account: BankAccount, date_from: date, date_to: date,
                 formats: list[str]) -> Body:
    make = _statement_request(session, account, date_from, date_to, formats)
    camt = CamtPages() if formats else None  # read while the next page is asked for
    try:
        statement, page, interrupted = yield from _pages(session, account, make, camt)
    finally:
        if camt is not None:
            camt.close()
    session.protocol.add("Buchungen abgerufen",
                         f"{account.iban}: {len(statement.bookings)} Buchungen auf {page} Seite(n), "
                         f"{date_from.strftime('%d.%m.%Y')}–{date_to.strftime('%d.%m.%Y')}, "
                         f"Format {statement.source_format}")
    return replace(statement, interrupted=interrupted) if interrupted else statement


def _pages(session: FintsDialog, account: BankAccount, make, camt: CamtPages | None) -> Body:
    """Asks for page after page; answers the statement, the number of pages and,
    when the connection broke after some pages, why the statement is incomplete."""
    formats = camt is not None
    booked: list[bytes] = []  # MT940
    pending: list[bytes] = []
    page = 0
    touchdown = None
    interrupted = None
    while True:
        page += 1
        seg = make(touchdown)
        try:
            msg = yield from session.order([seg], seg)
        except BankError as exc:
            if formats and page == 1 and segment_refusal(exc):
                raise _CamtRefused(exc.message_de) from None
            if page == 1 or not ends_dialog(exc.code):
                raise
            # the pages received stay; the dialog is gone, the next fetch continues from them
            session.forget_dialog()
            interrupted = (f"Die Verbindung zur Bank brach nach {page - 1} Seite(n) ab ({exc.message_de}). "
                           f"Die erhaltenen Buchungen sind gespeichert, der nächste Abruf setzt dort fort.")
            session.protocol.add("⚠ Buchungsabruf unterbrochen", f"{account.iban}: {interrupted}")
            page -= 1
            break
        if camt is not None:
            for hicaz in msg.find_segments("HICAZ"):
                if hicaz.statement_booked is not None:
                    for x in hicaz.statement_booked.camt_statements:
                        if x:
                            camt.add(bytes(x), booked=True)
                if hicaz.statement_pending:
                    camt.add(bytes(hicaz.statement_pending), booked=False)
        else:
            for hikaz in msg.find_segments("HIKAZ"):
                if hikaz.statement_booked:
                    booked.append(bytes(hikaz.statement_booked))
                if hikaz.statement_pending:
                    pending.append(bytes(hikaz.statement_pending))
        touchdown = continuation_point(replies_of(msg))
        if not touchdown:
            break
        if page > _MAX_PAGES:
            raise BankError("Die Bank liefert endlos weitere Seiten.", BankErrorCode.TOO_MANY_PAGES)
    statement = camt.statement(account.iban) if camt is not None else from_mt940(account.iban, booked, pending)
    return statement, page, interrupted
