"""Reads CAMT.053 bank statements (and the structurally equal CAMT.052 account
reports that FinTS servers deliver) into plain statement records.

Pure module: bytes in, dataclasses out, `CamtError` with a German message for
every file that cannot be trusted. XML is parsed with defusedxml, so DTDs,
entity declarations and external references are refused before any expansion.
"""

from __future__ import annotations

import codecs
import re
from dataclasses import dataclass, field
from datetime import date
from decimal import Decimal
from xml.etree.ElementTree import Element, ParseError

from defusedxml import DefusedXmlException
from defusedxml.ElementTree import fromstring

MAX_CAMT_BYTES = 50 * 1024 * 1024

_NAMESPACE = re.compile(r"urn:iso:std:iso:20022:tech:xsd:camt\.(05[23])\.001\.(\d{2})")
_DECLARED_NAMESPACE = re.compile(rb'xmlns(?::[\w.-]+)?\s*=\s*["\'](urn:iso:std:iso:20022:tech:xsd:camt[^"\']*)["\']')
# ISO 20022 amounts: at most 18 digits, of them at most 5 after the point.
_AMOUNT = re.compile(r"^\d{1,18}(\.\d{1,5})?$")
_XML_DECLARATION = re.compile(rb"<\?xml[\s?]")
_NOT_PROVIDED = "NOTPROVIDED"


class CamtError(ValueError):
    """A file that is not a usable CAMT statement; the message is for the user."""


@dataclass
class CamtEntry:
    booking_date: date
    value_date: date | None
    amount: Decimal  # signed: positive is money received
    currency: str | None
    booked: bool  # False for pending or informational entries
    reversal: bool
    counterparty: str | None = None
    counterparty_iban: str | None = None
    purpose: str | None = None
    end_to_end_id: str | None = None
    mandate_id: str | None = None
    reference: str | None = None  # the bank's own reference of the booking
    booking_text: str | None = None
    bank_transaction_code: str | None = None


@dataclass
class CamtStatement:
    statement_id: str | None
    iban: str | None
    other_account_id: str | None
    currency: str | None
    opening_balance: Decimal | None
    closing_balance: Decimal | None
    closing_date: date | None
    entries: list[CamtEntry] = field(default_factory=list)
    balances_consistent: bool = True


@dataclass
class CamtDocument:
    message: str  # "camt.053" or "camt.052"
    version: str  # "001.08"
    statements: list[CamtStatement]


def parse_camt(data: bytes) -> list[CamtDocument]:
    """Parses a CAMT file. Some banks concatenate several complete XML
    documents into one download; each becomes its own document."""
    if len(data) > MAX_CAMT_BYTES:
        raise CamtError(f"Die Datei ist zu groß (höchstens {MAX_CAMT_BYTES // (1024 * 1024)} MB).")
    if not data.strip():
        raise CamtError("Die Datei ist leer.")
    return [_parse_document(part) for part in _split_documents(data)]


def statements_of(documents: list[CamtDocument]) -> list[CamtStatement]:
    return [stmt for doc in documents for stmt in doc.statements]


def _split_documents(data: bytes) -> list[bytes]:
    starts = [m.start() for m in _XML_DECLARATION.finditer(data)]
    if len(starts) <= 1:
        return [data]
    if data[: starts[0]].strip(b"\xef\xbb\xbf \t\r\n"):
        return [data]  # content before the first declaration: leave it to the parser to refuse
    bounds = starts + [len(data)]
    return [data[bounds[i] : bounds[i + 1]] for i in range(len(starts))]


def _parse_document(data: bytes) -> CamtDocument:
    text = _decoded_if_wide(data)
    if text is None:
        data = _as_utf8_if_undeclared(data)
    else:
        data = text.encode("utf-8")  # for the namespace search below; the parser reads the text
    try:
        root = fromstring(data if text is None else text, forbid_dtd=True, forbid_entities=True,
                          forbid_external=True)
    except DefusedXmlException:
        raise CamtError(
            "Die Datei enthält eine DTD oder Entity-Definitionen und wird aus Sicherheitsgründen abgelehnt."
        ) from None
    except ParseError as exc:
        line, column = getattr(exc, "position", (0, 0))
        raise CamtError(f"Die Datei ist keine gültige XML-Datei (Zeile {line}, Spalte {column}).") from None
    except (LookupError, ValueError):  # an encoding Python lacks or the XML parser cannot read
        raise CamtError("Die Datei hat eine nicht unterstützte Zeichenkodierung.") from None

    message, version = _identify(root, data)
    _strip_namespaces(root)
    if root.tag != "Document":
        raise CamtError("Die Datei ist kein CAMT-Kontoauszug (camt.053).")
    container_name, item_name = (
        ("BkToCstmrStmt", "Stmt") if message == "camt.053" else ("BkToCstmrAcctRpt", "Rpt")
    )
    # version .01 names the message element with a "V01" suffix
    container = root.find(container_name)
    if container is None:
        container = root.find(container_name + "V01")
    items = container.findall(item_name) if container is not None else []
    if not items:
        raise CamtError("Die Datei enthält keinen Kontoauszug.")
    fallback_date = _date_of(container.find("GrpHdr/CreDtTm"), required=False)
    return CamtDocument(message, version, [_parse_statement(item, fallback_date) for item in items])


# How XML tells 16- and 32-bit encodings from the first bytes: a byte-order mark,
# or without one the declaration's "<?" in that encoding. UTF-32 comes first,
# because its little-endian mark begins with the one of UTF-16.
_WIDE_ENCODINGS = (
    (codecs.BOM_UTF32_LE, "utf-32"), (codecs.BOM_UTF32_BE, "utf-32"),
    (b"<\0\0\0?\0\0\0", "utf-32-le"), (b"\0\0\0<\0\0\0?", "utf-32-be"),
    (codecs.BOM_UTF16_LE, "utf-16"), (codecs.BOM_UTF16_BE, "utf-16"),
    (b"<\0?\0", "utf-16-le"), (b"\0<\0?", "utf-16-be"),
)


def _decoded_if_wide(data: bytes) -> str | None:
    """The text of a UTF-16 or UTF-32 file, None for the 8-bit encodings. The XML
    parser reads only some wide encodings itself, so all of them are decoded here
    and the parser gets text, in which the declared encoding no longer counts."""
    for start, codec in _WIDE_ENCODINGS:
        if data.startswith(start):
            try:
                return data.decode(codec)
            except UnicodeDecodeError:
                raise CamtError(f"Die Datei ist keine gültige XML-Datei (ungültige Zeichen für "
                                f"{codec.upper()}).") from None
    return None


def _as_utf8_if_undeclared(data: bytes) -> bytes:
    """XML without declaration must be UTF-8, yet some German banks send
    ISO-8859-1 that way. Such bytes are read as Latin-1 instead of refused."""
    if data.lstrip(b"\xef\xbb\xbf \t\r\n").startswith(b"<?xml"):
        return data
    try:
        data.decode("utf-8")
        return data
    except UnicodeDecodeError:
        return data.decode("latin-1").encode("utf-8")


def _identify(root: Element, data: bytes) -> tuple[str, str]:
    """Message type and version from the root's namespace. Some exports bind the
    namespace to an unused prefix, leaving the elements without namespace; the
    declaration then still tells what the file is."""
    namespace = root.tag[1:].partition("}")[0] if root.tag.startswith("{") else None
    if namespace is None:
        declared = _DECLARED_NAMESPACE.search(data[:4096])
        namespace = declared.group(1).decode("ascii", "replace") if declared else ""
    match = _NAMESPACE.fullmatch(namespace)
    if not match:
        raise CamtError("Die Datei ist kein CAMT-Kontoauszug (camt.053).")
    return f"camt.{match.group(1)}", f"001.{match.group(2)}"


def _strip_namespaces(root: Element) -> None:
    for element in root.iter():
        if isinstance(element.tag, str) and element.tag.startswith("{"):
            element.tag = element.tag.partition("}")[2]


def _parse_statement(stmt: Element, document_date: date | None) -> CamtStatement:
    statement_id = _text(stmt.find("Id"))
    label = statement_id or "ohne Kennung"
    opening = closing = None
    closing_date = None
    interim = interim_date = None
    for bal in stmt.findall("Bal"):
        code = _text(bal.find("Tp/CdOrPrtry/Cd")) or _text(bal.find("Tp/CdOrPrtry/Prtry"))
        if code not in ("OPBD", "PRCD", "CLBD", "ITBD"):
            continue
        amount = _signed_amount(bal, f"Saldo im Kontoauszug {label}", indicator_required=False)
        when = _date_of(bal.find("Dt"), required=False)
        if when is None:
            raise CamtError(f"Kontoauszug {label}: Saldo ohne Datum.")
        if code in ("OPBD", "PRCD") and opening is None:
            opening = amount
        elif code == "CLBD" and closing is None:
            closing, closing_date = amount, when
        elif code == "ITBD" and interim is None:
            interim, interim_date = amount, when
    if closing is None and interim is not None:
        # intraday reports carry no closing balance; the last booked interim one is current
        closing, closing_date = interim, interim_date

    statement_date = (
        _date_of(stmt.find("FrToDt/ToDtTm"), required=False)
        or closing_date
        or _date_of(stmt.find("CreDtTm"), required=False)
        or document_date
    )
    iban = _text(stmt.find("Acct/Id/IBAN"))
    own_iban = normalize_iban(iban) if iban else None
    entries = [
        _parse_entry(ntry, number, statement_date, own_iban)
        for number, ntry in enumerate(stmt.findall("Ntry"), start=1)
    ]
    return CamtStatement(
        statement_id=statement_id,
        iban=own_iban,
        other_account_id=_text(stmt.find("Acct/Id/Othr/Id")),
        currency=_text(stmt.find("Acct/Ccy")),
        opening_balance=opening,
        closing_balance=closing,
        closing_date=closing_date,
        entries=entries,
        balances_consistent=_balances_consistent(opening, closing, entries),
    )


def _balances_consistent(opening, closing, entries: list[CamtEntry]) -> bool:
    """Whether the booked entries lead from the opening to the closing balance.
    When they do not, the statement is incomplete or damaged and its closing
    balance must not overwrite a stored one. Without both balances there is
    nothing to contradict."""
    if opening is None or closing is None:
        return True
    return opening + sum((e.amount for e in entries if e.booked), Decimal(0)) == closing


def _parse_entry(ntry: Element, number: int, statement_date: date | None, own_iban: str | None) -> CamtEntry:
    where = f"Buchung {number}"
    amount = _signed_amount(ntry, where, indicator_required=True)
    status = _text(ntry.find("Sts/Cd")) or _text(ntry.find("Sts")) or "BOOK"
    value_date = _date_of(ntry.find("ValDt"), required=False)
    booking_date = _date_of(ntry.find("BookgDt"), required=False) or value_date or statement_date
    if booking_date is None:
        raise CamtError(f"{where} hat kein Buchungsdatum.")

    details = ntry.findall("NtryDtls/TxDtls")
    # One booking line per entry: a batch keeps its total; its parts' parties only
    # describe the entry when there is exactly one.
    tx = details[0] if len(details) == 1 else None
    credit = amount > 0 or (amount == 0 and _text(ntry.find("CdtDbtInd")) == "CRDT")
    entry = CamtEntry(
        booking_date=booking_date,
        value_date=value_date,
        amount=amount,
        currency=ntry.find("Amt").get("Ccy"),
        booked=status == "BOOK",
        reversal=(_text(ntry.find("RvslInd")) or "").lower() == "true",
        reference=_text(ntry.find("AcctSvcrRef")) or (_text(tx.find("Refs/AcctSvcrRef")) if tx is not None else None)
        or _text(ntry.find("NtryRef")),
        booking_text=_text(ntry.find("AddtlNtryInf")),
        bank_transaction_code=_text(ntry.find("BkTxCd/Prtry/Cd")) or _domain_code(ntry),
    )
    if tx is not None:
        _fill_from_details(entry, tx, credit, own_iban)
    if entry.purpose is None:
        if len(details) > 1:
            entry.purpose = entry.booking_text or f"Sammelbuchung ({len(details)} Posten)"
        else:
            entry.purpose = entry.booking_text
    return entry


def _fill_from_details(entry: CamtEntry, tx: Element, credit: bool, own_iban: str | None) -> None:
    parties = tx.find("RltdPties")
    if parties is not None:
        # The other side pays on a credit and is paid on a debit. Returns and
        # reversals keep the roles of the original payment, so the sides swap.
        payer_side = credit != (entry.reversal or tx.find("RtrInf") is not None)
        party = "Dbtr" if payer_side else "Cdtr"
        iban = _text(parties.find(f"{party}Acct/Id/IBAN"))
        if own_iban and iban and normalize_iban(iban) == own_iban:
            party = "Cdtr" if party == "Dbtr" else "Dbtr"
            iban = _text(parties.find(f"{party}Acct/Id/IBAN"))
        entry.counterparty = _party_name(parties, party) or _party_name(parties, f"Ultmt{party}")
        entry.counterparty_iban = normalize_iban(iban) if iban else None
    e2e = _text(tx.find("Refs/EndToEndId"))
    entry.end_to_end_id = e2e if e2e and e2e.upper() != _NOT_PROVIDED else None
    entry.mandate_id = _text(tx.find("Refs/MndtId"))
    entry.purpose = _remittance(tx) or _text(tx.find("AddtlTxInf"))


def _party_name(parties: Element, role: str) -> str | None:
    # up to version .07 the name sits directly in the party, from .08 in Pty
    return _text(parties.find(f"{role}/Nm")) or _text(parties.find(f"{role}/Pty/Nm"))


def _remittance(tx: Element) -> str | None:
    lines = [_text(u) for u in tx.findall("RmtInf/Ustrd")]
    text = " ".join(line for line in lines if line)
    if text:
        return text
    structured = [
        _text(e)
        for path in ("RmtInf/Strd/CdtrRefInf/Ref", "RmtInf/Strd/AddtlRmtInf")
        for e in tx.findall(path)
    ]
    return " ".join(s for s in structured if s) or None


def _domain_code(ntry: Element) -> str | None:
    parts = [
        _text(ntry.find("BkTxCd/Domn/Cd")),
        _text(ntry.find("BkTxCd/Domn/Fmly/Cd")),
        _text(ntry.find("BkTxCd/Domn/Fmly/SubFmlyCd")),
    ]
    return "-".join(p for p in parts if p) or None


def _signed_amount(element: Element, where: str, indicator_required: bool) -> Decimal:
    amount_el = element.find("Amt")
    raw = _text(amount_el)
    if raw is None:
        raise CamtError(f"{where} hat keinen Betrag.")
    if not _AMOUNT.match(raw):
        raise CamtError(f"{where}: ungültiger Betrag „{raw[:40]}“.")
    indicator = _text(element.find("CdtDbtInd"))
    if indicator is None and indicator_required:
        raise CamtError(f"{where} hat kein Soll/Haben-Kennzeichen.")
    if indicator not in (None, "CRDT", "DBIT"):
        raise CamtError(f"{where}: unbekanntes Soll/Haben-Kennzeichen „{indicator[:20]}“.")
    value = Decimal(raw)
    return -value if indicator == "DBIT" else value


def _date_of(element: Element | None, required: bool) -> date | None:
    """Reads an ISO date, a date-time (its calendar date as the bank wrote it) or
    a choice element holding <Dt> or <DtTm>."""
    if element is None:
        return None
    raw = _text(element)
    if raw is None:
        raw = _text(element.find("Dt")) or _text(element.find("DtTm"))
    if raw is None:
        if required:
            raise CamtError("Ein Datum fehlt.")
        return None
    try:
        return date.fromisoformat(raw[:10])
    except ValueError:
        raise CamtError(f"Ungültiges Datum „{raw[:40]}“.") from None


def _text(element: Element | None) -> str | None:
    if element is None or element.text is None:
        return None
    text = " ".join(element.text.split())
    return text or None


def normalize_iban(iban: str) -> str:
    return "".join(iban.split()).upper()
