"""pain.001 credit transfer documents (built with sepaxml, checked against its
XML schema) and reading a pain.001 the bank hands back for a standing order,
and the payee verification report pain.002."""

from __future__ import annotations

import functools
import logging
import re
import secrets
from dataclasses import dataclass
from datetime import date
from decimal import Decimal
from pathlib import Path

from app.banking.connector import BankError, BankErrorCode

log = logging.getLogger(__name__)

URN_PREFIX = "urn:iso:std:iso:20022:tech:xsd:"
# what we can write, most preferred first
WRITABLE = ("pain.001.001.09", "pain.001.001.03")
UNDATED = date(1999, 1, 1)  # the SEPA placeholder for "execute at once"
_PAIN_NAME = re.compile(r"pain\.001\.\d{3}\.\d{2}")
_SEPA_TEXT = re.compile(r"^[A-Za-z0-9/?:().,'+ \-ÄÖÜäöüß&*$%]*$")


def choose_version(announced: list[str]) -> str:
    """The pain.001 version to send, from the formats the bank announced
    (URN, file name or GBIC variants). Unknown announcements fall back to .03."""
    seen = set()
    for item in announced:
        for name in _PAIN_NAME.findall(item or ""):
            seen.add(name)
            if name == "pain.001.003.03":
                seen.add("pain.001.001.03")
    for version in WRITABLE:
        if version in seen:
            return version
    return "pain.001.001.03"


def descriptor(version: str) -> str:
    return URN_PREFIX + version


@dataclass(frozen=True)
class PainPayment:
    debtor_name: str
    debtor_iban: str
    debtor_bic: str | None
    creditor_name: str
    creditor_iban: str
    creditor_bic: str | None
    amount: Decimal
    purpose: str
    execution_date: date
    end_to_end_id: str | None = None


def check_fields(p: PainPayment) -> None:
    """The SEPA field rules; refused instead of cut short."""
    problems = []
    if not p.creditor_name.strip():
        problems.append("Der Empfängername fehlt.")
    if len(p.creditor_name) > 70:
        problems.append("Der Empfängername ist länger als 70 Zeichen.")
    if len(p.purpose) > 140:
        problems.append("Der Verwendungszweck ist länger als 140 Zeichen.")
    for label, text in (("Empfängername", p.creditor_name), ("Verwendungszweck", p.purpose),
                        ("Kontoinhaber", p.debtor_name)):
        if not _SEPA_TEXT.match(text):
            problems.append(f"{label} enthält Zeichen, die im SEPA-Zahlungsverkehr nicht erlaubt sind.")
    if p.amount <= 0 or p.amount.as_tuple().exponent < -2 or p.amount > Decimal("999999999.99"):
        problems.append("Der Betrag muss positiv sein und darf höchstens zwei Nachkommastellen haben.")
    if p.end_to_end_id and len(p.end_to_end_id) > 35:
        problems.append("Die Ende-zu-Ende-Referenz ist länger als 35 Zeichen.")
    if problems:
        raise BankError(" ".join(problems), BankErrorCode.INVALID_ORDER)


def build_pain001(p: PainPayment, version: str) -> bytes:
    from sepaxml import SepaTransfer

    check_fields(p)
    config = {"name": p.debtor_name or "NOTPROVIDED", "IBAN": p.debtor_iban, "batch": False, "currency": "EUR"}
    if p.debtor_bic:
        config["BIC"] = p.debtor_bic
    transfer = SepaTransfer(config, version, clean=True)
    payment = {
        "name": p.creditor_name,
        "IBAN": p.creditor_iban,
        "amount": int((p.amount * 100).to_integral_exact()),
        "execution_date": p.execution_date,
        "description": p.purpose,
        "endtoend_id": p.end_to_end_id or "NOTPROVIDED",
    }
    if p.creditor_bic:
        payment["BIC"] = p.creditor_bic
    try:
        transfer.add_payment(payment)
        xml = transfer.export(validate=False)
        if not p.purpose:
            # sepaxml always writes the remittance text; without a purpose the
            # element must be left out (the schema wants at least one character)
            xml = xml.replace(_EMPTY_REMITTANCE, b"")
        _schema(version).validate(xml.decode())
        return xml
    except Exception as exc:  # sepaxml and xmlschema raise their own and plain exceptions, in English
        log.warning("SEPA document refused by its schema: %s", exc)
        raise BankError("Der Zahlungsauftrag entspricht nicht dem SEPA-Format und wurde nicht gesendet. "
                        "Details stehen im Protokoll des Backends.", BankErrorCode.INVALID_ORDER) from None


_EMPTY_REMITTANCE = b"<RmtInf><Ustrd /></RmtInf>"


@functools.cache
def _schema(version: str):
    """The XML schema bundled with sepaxml, read once per version (reading it
    takes far longer than checking one order against it)."""
    import sepaxml
    import xmlschema

    return xmlschema.XMLSchema(str(Path(sepaxml.__file__).parent / "schemas" / f"{version}.xsd"))


def new_end_to_end_id() -> str:
    return "ZV" + secrets.token_hex(12).upper()


# --- reading ---------------------------------------------------------------------

def _strip(root) -> None:
    for el in root.iter():
        if isinstance(el.tag, str) and "}" in el.tag:
            el.tag = el.tag.split("}", 1)[1]


def _parse(xml: bytes):
    from defusedxml.ElementTree import fromstring

    try:
        root = fromstring(xml, forbid_dtd=True, forbid_entities=True, forbid_external=True)
    except Exception:
        raise BankError("Die Bank hat ein unlesbares SEPA-Dokument geliefert.", BankErrorCode.BAD_REPLY) from None
    _strip(root)
    return root


def read_pain001(xml: bytes) -> PainPayment:
    root = _parse(xml)
    tx = root.find(".//PmtInf/CdtTrfTxInf")
    pmt = root.find(".//PmtInf")
    if tx is None or pmt is None:
        raise BankError("Die Bank hat einen Auftrag ohne Zahlungsdaten geliefert.", BankErrorCode.BAD_REPLY)

    def text(node, path: str) -> str:
        el = node.find(path)
        return (el.text or "").strip() if el is not None else ""

    raw_date = text(pmt, "ReqdExctnDt/Dt") or text(pmt, "ReqdExctnDt")
    try:
        when = date.fromisoformat(raw_date) if raw_date else UNDATED
    except ValueError:
        when = UNDATED
    return PainPayment(
        debtor_name=text(pmt, "Dbtr/Nm"),
        debtor_iban=text(pmt, "DbtrAcct/Id/IBAN"),
        debtor_bic=text(pmt, "DbtrAgt/FinInstnId/BIC") or text(pmt, "DbtrAgt/FinInstnId/BICFI") or None,
        creditor_name=text(tx, "Cdtr/Nm"),
        creditor_iban=text(tx, "CdtrAcct/Id/IBAN"),
        creditor_bic=text(tx, "CdtrAgt/FinInstnId/BIC") or text(tx, "CdtrAgt/FinInstnId/BICFI") or None,
        amount=Decimal(text(tx, "Amt/InstdAmt") or "0"),
        purpose=text(tx, "RmtInf/Ustrd"),
        execution_date=when,
        end_to_end_id=text(tx, "PmtId/EndToEndId") or None,
    )


@dataclass(frozen=True)
class PayeeReport:
    result: str | None  # RCVC, RVMC, RVNM, RVNA, PDNG
    close_match_name: str | None
    explanation: str | None


def read_pain002(xml: bytes) -> PayeeReport:
    """Payee verification in a pain.002 status report: the group status, or for a
    mixed group (RVCM) the status of the single transaction."""
    root = _parse(xml)

    def first(path: str) -> str | None:
        el = root.find(path)
        return (el.text or "").strip() or None if el is not None else None

    group = first(".//OrgnlGrpInfAndSts/GrpSts")
    tx_status = first(".//TxInfAndSts/TxSts") or first(".//OrgnlPmtInfAndSts/PmtInfSts")
    result = tx_status if group in (None, "RVCM") else group
    name = (first(".//TxInfAndSts/OrgnlTxRef/Cdtr/Pty/Nm") or first(".//TxInfAndSts/OrgnlTxRef/Cdtr/Nm"))
    reasons = [(el.text or "").strip() for el in root.iterfind(".//StsRsnInf/AddtlInf") if el.text]
    return PayeeReport(result, name, " ".join(reasons) or None)
