"""Reads CAMT.053 bank statements (and the structurally equal CAMT.052 account
reports that FinTS servers deliver) into plain statement records.

Pure module: bytes in, dataclasses out, `CamtError` with a German message for
every file that cannot be trusted. XML is parsed with lxml (libxml2, in C, with
the interpreter lock released while it reads) after the text has been brought
to UTF-8 here. A DOCTYPE is refused before parsing; the parser itself loads no
DTD, resolves no entities, touches no network and keeps libxml2's limits on
entity amplification, depth and node size.
"""

from __future__ import annotations

import codecs
import re
from dataclasses import dataclass, field
from datetime import date
from decimal import Decimal
from functools import lru_cache
from typing import TYPE_CHECKING

from app.core.iban import compact_iban

if TYPE_CHECKING:  # lxml is loaded on the first statement read, not at start
    from lxml.etree import _Element as Element

MAX_CAMT_BYTES = 50 * 1024 * 1024

_NAMESPACE = re.compile(r"urn:iso:std:iso:20022:tech:xsd:camt\.(05[23])\.001\.(\d{2})")
_DECLARED_NAMESPACE = re.compile(rb'xmlns(?::[\w.-]+)?\s*=\s*["\'](urn:iso:std:iso:20022:tech:xsd:camt[^"\']*)["\']')
# ISO 20022 amounts: at most 18 digits, of them at most 5 after the point.
_AMOUNT = re.compile(r"^\d{1,18}(\.\d{1,5})?$")
_XML_DECLARATION = re.compile(rb"<\?xml[\s?]")
_DECLARED_ENCODING = re.compile(rb"""\A<\?xml\s[^>]*?\bencoding\s*=\s*["']([^"']+)["']""")
# A DOCTYPE can only stand in the prolog: after the declaration, comments,
# processing instructions and white space. The groups are atomic, so a file
# without one is scanned once, never backtracked over.
_PROLOG_DOCTYPE = re.compile(rb"\A(?:\xef\xbb\xbf)?(?>\s|<\?.*?\?>|<!--.*?-->)*+<!DOCTYPE", re.DOTALL)
_DTD_REFUSED = "Die Datei enthält eine DTD oder Entity-Definitionen und wird aus Sicherheitsgründen abgelehnt."
_UNSUPPORTED_ENCODING = "Die Datei hat eine nicht unterstützte Zeichenkodierung."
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
    # what the statement says about the account itself, for an account made from the file
    account_name: str | None = None
    owner_name: str | None = None
    bank_bic: str | None = None
    bank_name: str | None = None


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
    data = _as_utf8(data)
    if _PROLOG_DOCTYPE.match(data):
        raise CamtError(_DTD_REFUSED)
    from lxml import etree

    # The encoding is settled above, so the parser reads UTF-8 whatever the
    # declaration says. Comments and processing instructions are dropped, so
    # text around them stays one text, as a bank meant it.
    parser = etree.XMLParser(encoding="utf-8", resolve_entities=False, load_dtd=False, no_network=True,
                             huge_tree=False, remove_comments=True, remove_pis=True, collect_ids=False)
    try:
        root = etree.fromstring(data, parser)
    except etree.XMLSyntaxError as exc:
        line, column = exc.position or (0, 0)
        raise CamtError(f"Die Datei ist keine gültige XML-Datei (Zeile {line}, Spalte {column}).") from None
    docinfo = root.getroottree().docinfo
    if docinfo.doctype or docinfo.internalDTD is not None:
        raise CamtError(_DTD_REFUSED)

    message, version = _identify(root, data)
    if _local_name(root.tag) != "Document":
        raise CamtError("Die Datei ist kein CAMT-Kontoauszug (camt.053).")
    container_name, item_name = (
        ("BkToCstmrStmt", "Stmt") if message == "camt.053" else ("BkToCstmrAcctRpt", "Rpt")
    )
    # version .01 names the message element with a "V01" suffix
    container = _find(root, container_name)
    if container is None:
        container = _find(root, container_name + "V01")
    items = _findall(container, item_name) if container is not None else []
    if not items:
        raise CamtError("Die Datei enthält keinen Kontoauszug.")
    fallback_date = _date_of(_find(container, "GrpHdr/CreDtTm"), required=False)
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


def _as_utf8(data: bytes) -> bytes:
    """The document in UTF-8, from whichever encoding it is in: UTF-16 and UTF-32
    (byte-order mark or the declaration's first bytes), an encoding named in the
    declaration, or none (UTF-8, or Latin-1 where that fails). As with the XML
    parsers of Python, only encodings of one byte a character are read besides
    UTF-8/16/32."""
    text = _decoded_if_wide(data)
    if text is not None:
        return text.encode("utf-8")
    declared = _DECLARED_ENCODING.match(data.removeprefix(codecs.BOM_UTF8)[:512])
    if declared is None:
        return _as_utf8_if_undeclared(data)
    name = declared.group(1).decode("ascii", "replace")
    codec = _known_codec(name)
    if codec is None:
        raise CamtError(_UNSUPPORTED_ENCODING)
    if codec.startswith(("utf-16", "utf-32")):
        # declared wide, yet the first bytes are those of an 8-bit file
        raise CamtError("Die Datei ist keine gültige XML-Datei (die angegebene Zeichenkodierung "
                        f"{name[:20]} passt nicht zum Inhalt).")
    if codec == "utf-8":
        return data  # the parser checks the bytes itself
    try:
        text = data.decode(codec)
    except UnicodeDecodeError as exc:
        line = data.count(b"\n", 0, exc.start) + 1
        column = exc.start - (data.rfind(b"\n", 0, exc.start) + 1)
        raise CamtError(f"Die Datei ist keine gültige XML-Datei (Zeile {line}, Spalte {column}).") from None
    return text.encode("utf-8")


@lru_cache(maxsize=64)
def _known_codec(name: str) -> str | None:
    """Python's name of a declared encoding that can be read: UTF-8/16/32 or a
    text encoding of one byte a character; None for any other."""
    try:
        codec = codecs.lookup(name).name
        if codec in ("utf-8", "utf-8-sig") or codec.startswith(("utf-16", "utf-32")):
            return "utf-8" if codec == "utf-8-sig" else codec
        # all 256 bytes give 256 characters only in an encoding of one byte a character
        return codec if len(bytes(range(256)).decode(codec, "replace")) == 256 else None
    except (LookupError, ValueError):  # unknown, or a codec that is no text encoding (rot13)
        return None


def _decoded_if_wide(data: bytes) -> str | None:
    """The text of a UTF-16 or UTF-32 file, None for the 8-bit encodings. The
    declared encoding does not count after this: the parser is told to read UTF-8."""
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
        return data  # declared without an encoding: UTF-8, and the parser refuses other bytes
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


def _local_name(tag) -> str:
    return tag.rpartition("}")[2] if isinstance(tag, str) else ""


@lru_cache(maxsize=None)
def _any_namespace(path: str) -> str:
    """A path of local names matched in whatever namespace, or none, the file puts
    its elements: "Acct/Id/IBAN" becomes "{*}Acct/{*}Id/{*}IBAN"."""
    return "/".join("{*}" + step for step in path.split("/"))


@lru_cache(maxsize=None)
def _steps(path: str) -> tuple[str, ...]:
    return tuple(_any_namespace(path).split("/"))


def _find(element: Element, path: str) -> Element | None:
    """The first element on the path, as `find` would answer, walked with lxml's
    children filter, which runs in C and is several times quicker than a path
    expression on these small subtrees."""
    return _first(element, _steps(path), 0)


def _first(element: Element, steps: tuple[str, ...], at: int) -> Element | None:
    last = at == len(steps) - 1
    for child in element.iterchildren(steps[at]):
        if last:
            return child
        found = _first(child, steps, at + 1)
        if found is not None:
            return found
    return None


def _findall(element: Element, path: str) -> list[Element]:
    return element.findall(_any_namespace(path))


def _parse_statement(stmt: Element, document_date: date | None) -> CamtStatement:
    statement_id = _text(_find(stmt, "Id"))
    label = statement_id or "ohne Kennung"
    opening = closing = None
    closing_date = None
    interim = interim_date = None
    for bal in _findall(stmt, "Bal"):
        code = _text(_find(bal, "Tp/CdOrPrtry/Cd")) or _text(_find(bal, "Tp/CdOrPrtry/Prtry"))
        if code not in ("OPBD", "PRCD", "CLBD", "ITBD"):
            continue
        amount = _signed_amount(bal, f"Saldo im Kontoauszug {label}", indicator_required=False)
        when = _date_of(_find(bal, "Dt"), required=False)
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
        _date_of(_find(stmt, "FrToDt/ToDtTm"), required=False)
        or closing_date
        or _date_of(_find(stmt, "CreDtTm"), required=False)
        or document_date
    )
    iban = _text(_find(stmt, "Acct/Id/IBAN"))
    own_iban = compact_iban(iban) if iban else None
    entries = [
        _parse_entry(ntry, number, statement_date, own_iban)
        for number, ntry in enumerate(_findall(stmt, "Ntry"), start=1)
    ]
    return CamtStatement(
        statement_id=statement_id,
        iban=own_iban,
        other_account_id=_text(_find(stmt, "Acct/Id/Othr/Id")),
        currency=_text(_find(stmt, "Acct/Ccy")),
        opening_balance=opening,
        closing_balance=closing,
        closing_date=closing_date,
        entries=entries,
        balances_consistent=_balances_consistent(opening, closing, entries),
        account_name=_text(_find(stmt, "Acct/Nm")),
        owner_name=_text(_find(stmt, "Acct/Ownr/Nm")),
        bank_bic=_text(_find(stmt, "Acct/Svcr/FinInstnId/BICFI")) or _text(_find(stmt, "Acct/Svcr/FinInstnId/BIC")),
        bank_name=_text(_find(stmt, "Acct/Svcr/FinInstnId/Nm")),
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
    status = _text(_find(ntry, "Sts/Cd")) or _text(_find(ntry, "Sts")) or "BOOK"
    value_date = _date_of(_find(ntry, "ValDt"), required=False)
    booking_date = _date_of(_find(ntry, "BookgDt"), required=False) or value_date or statement_date
    if booking_date is None:
        raise CamtError(f"{where} hat kein Buchungsdatum.")

    details = _findall(ntry, "NtryDtls/TxDtls")
    # One booking line per entry: a batch keeps its total; its parts' parties only
    # describe the entry when there is exactly one.
    tx = details[0] if len(details) == 1 else None
    credit = amount > 0 or (amount == 0 and _text(_find(ntry, "CdtDbtInd")) == "CRDT")
    entry = CamtEntry(
        booking_date=booking_date,
        value_date=value_date,
        amount=amount,
        currency=_find(ntry, "Amt").get("Ccy"),
        booked=status == "BOOK",
        reversal=(_text(_find(ntry, "RvslInd")) or "").lower() == "true",
        reference=_text(_find(ntry, "AcctSvcrRef")) or (_text(_find(tx, "Refs/AcctSvcrRef")) if tx is not None else None)
        or _text(_find(ntry, "NtryRef")),
        booking_text=_text(_find(ntry, "AddtlNtryInf")),
        bank_transaction_code=_text(_find(ntry, "BkTxCd/Prtry/Cd")) or _domain_code(ntry),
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
    parties = _find(tx, "RltdPties")
    if parties is not None:
        # The other side pays on a credit and is paid on a debit. Returns and
        # reversals keep the roles of the original payment, so the sides swap.
        payer_side = credit != (entry.reversal or _find(tx, "RtrInf") is not None)
        party = "Dbtr" if payer_side else "Cdtr"
        iban = _text(_find(parties, f"{party}Acct/Id/IBAN"))
        if own_iban and iban and compact_iban(iban) == own_iban:
            party = "Cdtr" if party == "Dbtr" else "Dbtr"
            iban = _text(_find(parties, f"{party}Acct/Id/IBAN"))
        entry.counterparty = _party_name(parties, party) or _party_name(parties, f"Ultmt{party}")
        entry.counterparty_iban = compact_iban(iban) if iban else None
    e2e = _text(_find(tx, "Refs/EndToEndId"))
    entry.end_to_end_id = e2e if e2e and e2e.upper() != _NOT_PROVIDED else None
    entry.mandate_id = _text(_find(tx, "Refs/MndtId"))
    entry.purpose = _remittance(tx) or _text(_find(tx, "AddtlTxInf"))


def _party_name(parties: Element, role: str) -> str | None:
    # up to version .07 the name sits directly in the party, from .08 in Pty
    return _text(_find(parties, f"{role}/Nm")) or _text(_find(parties, f"{role}/Pty/Nm"))


def _remittance(tx: Element) -> str | None:
    lines = [_text(u) for u in _findall(tx, "RmtInf/Ustrd")]
    text = " ".join(line for line in lines if line)
    if text:
        return text
    structured = [
        _text(e)
        for path in ("RmtInf/Strd/CdtrRefInf/Ref", "RmtInf/Strd/AddtlRmtInf")
        for e in _findall(tx, path)
    ]
    return " ".join(s for s in structured if s) or None


def _domain_code(ntry: Element) -> str | None:
    parts = [
        _text(_find(ntry, "BkTxCd/Domn/Cd")),
        _text(_find(ntry, "BkTxCd/Domn/Fmly/Cd")),
        _text(_find(ntry, "BkTxCd/Domn/Fmly/SubFmlyCd")),
    ]
    return "-".join(p for p in parts if p) or None


def _signed_amount(element: Element, where: str, indicator_required: bool) -> Decimal:
    amount_el = _find(element, "Amt")
    raw = _text(amount_el)
    if raw is None:
        raise CamtError(f"{where} hat keinen Betrag.")
    if not _AMOUNT.match(raw):
        raise CamtError(f"{where}: ungültiger Betrag „{raw[:40]}“.")
    indicator = _text(_find(element, "CdtDbtInd"))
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
        raw = _text(_find(element, "Dt")) or _text(_find(element, "DtTm"))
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
