"""Electronic statements over FinTS: the bank's official account statements.

Where the bank offers them: the overview (HKKAU) lists an account's statements
with number and year; each statement not yet archived is fetched as PDF (HKEKP)
and, where the bank offers it, in the format the bank announces (HKEKA, e.g.
camt.053 or MT940); a statement that came with a receipt code is acknowledged
(HKQTG) only after it has been stored, so a lost answer leads to fetching it
again, never to a receipt for something not kept. Without the overview the PDF
statements are asked for without a number: the bank then sends the ones not
fetched yet, page by page.

What the bank sends about its statements is read tolerantly: a statement without
content is skipped with a protocol line, never the whole fetch failed for it.
"""

from __future__ import annotations

import logging
from collections.abc import Generator
from typing import TYPE_CHECKING, Any

from fints.fields import DataElementField, DataElementGroupField
from fints.formals import KTI1, DataElementGroup, ReportPeriod2
from fints.segments.base import FinTS3Segment, ParameterSegment

from app.banking.connector import BankAccount, BankError, BankErrorCode, ElectronicStatement
from app.banking.fints import library
from app.banking.fints.errors import continuation_point, replies_of

if TYPE_CHECKING:
    from app.banking.fints.dialog import FintsDialog

logger = logging.getLogger(__name__)

Body = Generator[Any, Any, Any]
_MAX_PAGES = 1000


# --- segments python-fints does not carry (found by the parser through their names) ----------

class HKEKP1(FinTS3Segment):
    """Kontoauszug PDF anfordern, version 1"""
    account = DataElementGroupField(type=KTI1, _d="Kontoverbindung international")
    statement_number = DataElementField(type='num', max_length=5, required=False, _d="Kontoauszugsnummer")
    statement_year = DataElementField(type='num', length=4, required=False, _d="Kontoauszugsjahr")
    max_number_responses = DataElementField(type='num', max_length=4, required=False, _d="Maximale Anzahl Einträge")
    touchdown_point = DataElementField(type='an', max_length=35, required=False, _d="Aufsetzpunkt")


class HIEKP1(FinTS3Segment):
    """Kontoauszug PDF rückmelden, version 1"""
    statement_period = DataElementGroupField(type=ReportPeriod2, required=False, _d="Berichtszeitraum")
    date_created = DataElementField(type='dat', required=False, _d="Erstellungsdatum Kontoauszug")
    statement_year = DataElementField(type='num', length=4, required=False, _d="Kontoauszugsjahr")
    statement_number = DataElementField(type='num', max_length=5, required=False, _d="Kontoauszugsnummer")
    data = DataElementField(type='bin', _d="Kontoauszug (PDF)")
    statement_info = DataElementField(type='txt', max_length=65536, required=False,
                                      _d="Informationen zum Rechnungsabschluss")
    customer_info = DataElementField(type='txt', max_length=65536, required=False,
                                     _d="Informationen zu Kundenbedingungen")
    advertising_text = DataElementField(type='txt', max_length=65536, required=False, _d="Werbetext")
    account_iban = DataElementField(type='an', max_length=34, required=False, _d="IBAN Konto")
    account_bic = DataElementField(type='an', max_length=11, required=False, _d="BIC Konto")
    statement_name_1 = DataElementField(type='an', max_length=35, required=False, _d="Auszugsname 1")
    statement_name_2 = DataElementField(type='an', max_length=35, required=False, _d="Auszugsname 2")
    statement_name_extra = DataElementField(type='an', max_length=35, required=False, _d="Namenszusatz")
    confirmation_code = DataElementField(type='bin', required=False, _d="Quittungscode")


class ParameterStatementPdf1(DataElementGroup):
    statement_number_allowed = DataElementField(type='jn', _d="Kontoauszugsnummer erlaubt")
    confirmation_required = DataElementField(type='jn', _d="Quittierung benötigt")
    max_entries_allowed = DataElementField(type='jn', _d="Eingabe Anzahl Einträge erlaubt")


class HIEKPS1(ParameterSegment):
    """Kontoauszug PDF, Parameter, version 1"""
    parameter = DataElementGroupField(type=ParameterStatementPdf1, _d="Parameter Kontoauszug PDF")


class HKQTG1(FinTS3Segment):
    """Empfangsquittung, version 1: confirms the receipt of a statement by its receipt code"""
    receipt_code = DataElementField(type='bin', _d="Quittungscode")


# --- what the bank offers ---------------------------------------------------------------------

def _offers(connector: FintsDialog, parameter_segment: str, order: str, account: BankAccount) -> bool:
    """The bank announces the order in its parameters and, where the account's
    user parameters list the allowed orders, allows it for this account."""
    if not connector.offers(parameter_segment):
        return False
    upd = connector.upd_for(account.iban, account.account_number)
    allowed = getattr(upd, "allowed_transactions", None) if upd is not None else None
    names = {t.transaction for t in allowed or [] if t is not None}
    return not names or order in names


def kind_of(content: bytes) -> str:
    """The statement's format, read from its first bytes: banks name it unreliably."""
    head = content.lstrip()[:200]
    if head.startswith(b"%PDF"):
        return "pdf"
    if head.startswith(b"<") and b"camt" in content[:2000]:
        return "camt"
    if head.startswith(b":20:") or head.startswith(b"\r\n:20:") or b":20:" in head[:20]:
        return "mt940"
    return "other"


def _statement(iban: str, seg, default_kind: str | None = None) -> ElectronicStatement | None:
    data = bytes(seg.data) if getattr(seg, "data", None) else b""
    if not data:
        return None
    period = getattr(seg, "statement_period", None)
    return ElectronicStatement(
        iban=iban, kind=default_kind if default_kind and kind_of(data) == "other" else kind_of(data),
        content=data, year=getattr(seg, "statement_year", None), number=getattr(seg, "statement_number", None),
        period_from=getattr(period, "start_date", None), period_to=getattr(period, "end_date", None),
        created_on=getattr(seg, "date_created", None),
        receipt_code=bytes(seg.confirmation_code) if getattr(seg, "confirmation_code", None) else None)


# --- operations ---------------------------------------------------------------------------------

def fetch(connector: FintsDialog, account: BankAccount, have: set[tuple[str, int, int]]) -> Body:
    """Done(list[ElectronicStatement]) of the statements not in `have`."""
    pdf = _offers(connector, "HIEKPS", "HKEKP", account)
    native = _offers(connector, "HIEKAS", "HKEKA", account)
    if not pdf and not native:
        return []
    sepa = connector.sepa(account)
    overview = None
    if _offers(connector, "HIKAUS", "HKKAU", account):
        overview = yield from _overview(connector, sepa)
    out: list[ElectronicStatement] = []
    if overview is None:
        if pdf:
            out += yield from _pdf_without_overview(connector, account, sepa)
        if native:
            connector.protocol.add("Kontoauszüge", "Die Bank bietet keine Übersicht (HKKAU); Kontoauszüge im "
                                                   "Bankformat werden nur als PDF abgerufen.")
    else:
        for number, year, collectable in overview:
            if not collectable:
                continue
            if pdf and ("pdf", year, number) not in have:
                got = yield from _one(connector, account, sepa, HKEKP1, number, year, "pdf")
                out += got
            if native and not any((k, year, number) in have for k in ("camt", "mt940", "other")):
                got = yield from _one_native(connector, account, sepa, number, year)
                out += got
    connector.protocol.add("Kontoauszüge abgerufen",
                           f"{account.iban}: {len(out)} neue" + (f" ({', '.join(_names(out))})" if out else ""))
    return out


def _names(statements: list[ElectronicStatement]) -> list[str]:
    return [f"Nr. {s.number}/{s.year} {s.kind.upper()}" if s.number else s.kind.upper() for s in statements]


def _overview(connector: FintsDialog, sepa) -> Body:
    """(number, year, collectable) of each statement the bank lists; None when the
    overview cannot be asked for."""
    from fints.segments.statement import HKKAU1, HKKAU2

    hkkau = library.highest_supported(connector.client, HKKAU1, HKKAU2)
    if hkkau is None:
        return None
    found: list[tuple[int, int, bool]] = []
    touchdown = None
    for _ in range(_MAX_PAGES):
        seg = hkkau(account=library.account_of(hkkau, sepa), touchdown_point=touchdown)
        msg = yield from connector.order([seg], seg)
        for hikau in msg.find_segments("HIKAU"):
            number, year = getattr(hikau, "statement_number", None), getattr(hikau, "year", None)
            if not number or not year:
                connector.protocol.add("Kontoauszüge", "Ein Eintrag der Übersicht ohne Nummer oder Jahr "
                                                       "wurde übersprungen.")
                continue
            found.append((int(number), int(year), getattr(hikau, "collection_possible", True) is not False))
        touchdown = _touchdown(msg)
        if not touchdown:
            return found
    raise BankError("Die Bank liefert endlos weitere Seiten der Kontoauszugsübersicht.", BankErrorCode.TOO_MANY_PAGES)


def _touchdown(msg) -> str | None:
    return continuation_point(replies_of(msg))


def _one(connector: FintsDialog, account: BankAccount, sepa, cls, number: int, year: int, kind: str) -> Body:
    seg = cls(account=KTI1.from_sepa_account(sepa), statement_number=number, statement_year=year)
    msg = yield from connector.order([seg], seg)
    return _collect(connector, account, msg, "HIEKP", kind, number, year)


def _one_native(connector: FintsDialog, account: BankAccount, sepa, number: int, year: int) -> Body:
    from fints.segments.statement import HKEKA3, HKEKA4, HKEKA5

    hkeka = library.highest_supported(connector.client, HKEKA3, HKEKA4, HKEKA5)
    if hkeka is None:
        return []
    # no format given: the bank sends the one it announces
    seg = hkeka(account=library.account_of(hkeka, sepa), statement_number=number,
                statement_year=year)
    msg = yield from connector.order([seg], seg)
    return _collect(connector, account, msg, "HIEKA", None, number, year)


def _collect(connector: FintsDialog, account: BankAccount, msg, answer: str, kind: str | None,
             number: int, year: int) -> list[ElectronicStatement]:
    out = []
    for seg in msg.find_segments(answer):
        statement = _statement(account.iban, seg, kind)
        if statement is None:
            connector.protocol.add("Kontoauszüge", f"Kontoauszug Nr. {number}/{year} ohne Inhalt übersprungen.")
            continue
        if statement.number is None or statement.year is None:
            statement = ElectronicStatement(**{**statement.__dict__, "number": statement.number or number,
                                               "year": statement.year or year})
        out.append(statement)
    return out


def _pdf_without_overview(connector: FintsDialog, account: BankAccount, sepa) -> Body:
    out: list[ElectronicStatement] = []
    touchdown = None
    for _ in range(_MAX_PAGES):
        seg = HKEKP1(account=KTI1.from_sepa_account(sepa), touchdown_point=touchdown)
        msg = yield from connector.order([seg], seg)
        for hiekp in msg.find_segments("HIEKP"):
            statement = _statement(account.iban, hiekp, "pdf")
            if statement is None:
                connector.protocol.add("Kontoauszüge", "Ein Kontoauszug ohne Inhalt wurde übersprungen.")
            else:
                out.append(statement)
        touchdown = _touchdown(msg)
        if not touchdown:
            return out
    raise BankError("Die Bank liefert endlos weitere Kontoauszüge.", BankErrorCode.TOO_MANY_PAGES)


def acknowledge(connector: FintsDialog, receipt_codes: list[bytes]) -> Body:
    """Done(number of receipts the bank took). A bank that announces no receipt order
    (HIQTGS) gets none."""
    if receipt_codes and not connector.offers("HIQTGS"):
        connector.protocol.add("Kontoauszüge", "Die Bank nimmt keine Empfangsquittung entgegen.")
        return 0
    sent = 0
    for code in receipt_codes:
        seg = HKQTG1(receipt_code=code)
        yield from connector.order([seg], seg)
        sent += 1
    if sent:
        connector.protocol.add("Empfang quittiert", f"{sent} Kontoauszug/-auszüge als erhalten gemeldet.")
    return sent
