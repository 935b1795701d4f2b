"""Payment orders over FinTS: SEPA transfers, and the sending of every payment
order with the bank's verification of payee where the bank requires it.

Dialect: `connector_kind` "php" puts the payee verification request (HKVPP)
after the order and its HKTAN, "python" (default) before the order; some
banks accept only one of the two.
"""

from __future__ import annotations

from dataclasses import dataclass
from datetime import date, timedelta
from decimal import Decimal
from typing import TYPE_CHECKING, NamedTuple

from app.banking.connector import (
    BankAccount,
    BankError,
    BankErrorCode,
    PayeeConfirmationRequired,
    TransferOrder,
    TransferReceipt,
)
from app.banking.fints import pain as painlib
from app.banking.fints.errors import continuation_point, replies_of
from app.banking.fints.operation import Body, Cancel
from app.core.money import german_amount

if TYPE_CHECKING:
    from app.banking.fints.dialog import FintsDialog

_VOP_MAX_POLLS = 30
_DEFAULT_VOP_REPORT = "urn:iso:std:iso:20022:tech:xsd:pain.002.001.10"

# the payee check's result codes (EPC VoP) in German; the code stays beside the words
_VOP_RESULTS = {
    "RCVC": "Name stimmt überein",
    "RVMC": "Name stimmt nahezu überein",
    "RVNM": "Name stimmt nicht überein",
    "RVNA": "Prüfung nicht möglich",
}


@dataclass(frozen=True)
class PayeeCheck:
    """What the bank's verification of payee said about the recipient."""

    result: str | None  # RCVC, RVMC, RVNM, RVNA, PDNG; None when the bank gave none
    close_match_name: str | None
    explanation: str | None
    recipient_iban: str | None


class LeadDays(NamedTuple):
    """How many days ahead the bank accepts an order's execution date."""

    earliest: int
    latest: int


class PainDocument(NamedTuple):
    version: str  # e.g. pain.001.001.09
    xml: bytes


def transfer(session: FintsDialog, order: TransferOrder) -> Body:
    from fints.segments.transfer import HKCCS1

    from app.banking.fints.segments import HKCSE1

    session.require_dialog()
    dated = order.execution_date is not None and order.execution_date > session.today()
    if dated:
        if not session.offers("HICSES"):
            raise BankError("Die Bank bietet keine terminierten Überweisungen an.", BankErrorCode.UNSUPPORTED)
        check_lead(session, order.execution_date, lead_days(session, "HICSES"), "Terminierte Überweisung")
    document = pain_for(session, order.debtor, order.debtor_name, order.recipient_name, order.recipient_iban,
                        order.recipient_bic, order.amount, order.purpose,
                        order.execution_date if dated else painlib.UNDATED,
                        order.end_to_end_id or painlib.new_end_to_end_id())
    cls = HKCSE1 if dated else HKCCS1
    seg = cls(account=session.kti(order.debtor), sepa_descriptor=painlib.descriptor(document.version),
              sepa_pain_message=document.xml)
    when = f"Termin {order.execution_date.strftime('%d.%m.%Y')}" if dated else "sofort"
    session.protocol.add("📤 Überweisung", f"{german_amount(order.amount)} EUR an {order.recipient_name} "
                                          f"({order.recipient_iban}), {when}, {document.version}")
    msg = yield from send_payment(session, seg)
    require_confirmation(msg)
    hicse = msg.find_segment_first("HICSE")
    order_id = hicse.task_id if hicse is not None else None
    answers = replies_of(msg)
    bank_text = next((r.text for r in answers if r.code == "0020"), None) or next(
        (r.text for r in answers if r.code == "0010"), None)
    session.protocol.add("✓ Überweisung angenommen", bank_text or "Die Bank hat den Auftrag angenommen.")
    return TransferReceipt(order_id=order_id, bank_message=bank_text)


def send_payment(session: FintsDialog, seg, kind: str = "order_tan") -> Body:
    """Sends a payment order with payee verification where the bank requires it."""
    from fints.segments.auth import HKVPA1, HKVPP1, PSRD1

    dialog = session.require_dialog()
    vop_format = _vop_format(session, seg)
    need_tan = session.needs_tan(seg)
    tan_seg = session.tan_segment(seg, "4") if need_tan else None
    if vop_format is None:
        return (yield from session.send_and_follow_tan([seg], seg, tan_seg, kind))

    reports = PSRD1(psrd=[vop_format])
    hkvpp = HKVPP1(supported_reports=reports)
    order = [seg, tan_seg, hkvpp] if session.dialect == "php" else [hkvpp, seg, tan_seg]
    session.protocol.add("🔍 Empfänger-Prüfung angefragt", f"Empfänger-Prüfung ({'nach' if session.dialect == 'php' else 'vor'} "
                                             f"dem Auftrag gesendet).")
    msg, replies = session.send(dialog, *order)
    latest = replies
    hivpp = msg.find_segment_first("HIVPP")
    polls = 0
    while hivpp is not None and hivpp.polling_id and not _vop_has_result(hivpp):
        polls += 1
        if polls > _VOP_MAX_POLLS:
            raise BankError("Die Empfänger-Prüfung der Bank liefert kein Ergebnis.", BankErrorCode.VOP_TIMEOUT)
        wait = hivpp.wait_for_seconds if hivpp.wait_for_seconds is not None else 1
        session.protocol.add("🔍 Empfänger-Prüfung läuft", f"Ergebnis noch offen, neue Abfrage in {wait} s.")
        session.sleep(float(min(max(wait, 0), 10)))
        poll = HKVPP1(supported_reports=reports, polling_id=hivpp.polling_id,
                      aufsetzpunkt=continuation_point(latest))
        msg, latest = session.send(dialog, poll)
        replies = replies + latest
        hivpp = msg.find_segment_first("HIVPP")
    if hivpp is None:
        raise BankError("Die Bank hat die Empfänger-Prüfung nicht beantwortet.", BankErrorCode.VOP_MISSING)
    check = _payee_check(hivpp)
    codes = {r.code for r in replies}
    session.protocol.add("🔍 Ergebnis der Empfänger-Prüfung", "\n".join(x for x in (
        _vop_result_line(check.result),
        f"Abweichender Name: {check.close_match_name}" if check.close_match_name else "",
        check.explanation or "") if x))

    if "3091" in codes or (check.result == "RCVC" and "3945" not in codes):
        # no confirmation needed: the challenge (if any) came with this answer
        return (yield from session.follow_tan(dialog, seg, msg, tan_seg, kind))
    if check.result != "RCVC":
        answer = yield PayeeConfirmationRequired(check.result or "RVNA", check.close_match_name, check.explanation,
                                                 check.recipient_iban)
        if not (answer and answer[0] == "confirm" and answer[1]):
            session.protocol.add("🔍 Empfänger-Prüfung: nicht gesendet", "Auftrag nach der Empfänger-Prüfung nicht gesendet.")
            raise Cancel()
        session.protocol.add("🔍 Empfänger-Prüfung: trotzdem gesendet", "Auftrag trotz Abweichung freigegeben.")
    vop_id = hivpp.vop_id
    if not vop_id:
        raise BankError("Die Bank hat keine Kennung der Empfänger-Prüfung geliefert.", BankErrorCode.VOP_MISSING)
    tan_seg = session.tan_segment(seg, "4") if need_tan else None
    return (yield from session.send_and_follow_tan([HKVPA1(vop_id=vop_id), seg], seg, tan_seg, kind))


def require_confirmation(msg) -> None:
    """An order counts as done only when the bank answered one of its segments
    with a success code; anything else is reported, never taken as success."""
    if not any(r.segment is not None and r.code.startswith("00") for r in replies_of(msg)):
        raise BankError("Die Bank hat die Ausführung des Auftrags nicht bestätigt. Bitte im Online-Banking "
                        "prüfen, ob der Auftrag angekommen ist, bevor er erneut gesendet wird.",
                        BankErrorCode.UNCONFIRMED)


def pain_for(session: FintsDialog, debtor: BankAccount, debtor_name: str, recipient_name: str,
             recipient_iban: str, recipient_bic: str | None, amount: Decimal, purpose: str, when: date,
             end_to_end_id: str | None) -> PainDocument:
    """The order's SEPA document in the newest pain.001 version the bank takes."""
    hispas = session.client.bpd.find_segment_first("HISPAS")
    formats = list(getattr(hispas.parameter, "supported_sepa_formats", None) or []) if hispas else []
    version = painlib.choose_version(formats)
    xml = painlib.build_pain001(painlib.PainPayment(
        debtor_name=debtor_name, debtor_iban=debtor.iban, debtor_bic=debtor.bic, creditor_name=recipient_name,
        creditor_iban=recipient_iban.replace(" ", "").upper(), creditor_bic=recipient_bic,
        amount=Decimal(amount), purpose=purpose or "", execution_date=when, end_to_end_id=end_to_end_id),
        version)
    return PainDocument(version, xml)


def lead_days(session: FintsDialog, param_name: str) -> LeadDays | None:
    seg = session.client.bpd.find_segment_first(param_name)
    if seg is None:
        return None
    p = seg.parameter
    return LeadDays(int(getattr(p, "min_lead_days", None) or 0), int(getattr(p, "max_lead_days", None) or 9999))


def check_lead(session: FintsDialog, when: date, bounds: LeadDays | None, what: str) -> None:
    if bounds is None:
        return
    earliest = session.today() + timedelta(days=bounds.earliest)
    latest = session.today() + timedelta(days=bounds.latest)
    if not earliest <= when <= latest:
        raise BankError(f"{what}: Das Ausführungsdatum muss zwischen dem {earliest.strftime('%d.%m.%Y')} "
                        f"und dem {latest.strftime('%d.%m.%Y')} liegen.", BankErrorCode.LEAD_TIME)


def _vop_format(session: FintsDialog, seg) -> str | None:
    """The report format of the bank's payee verification when the bank wants it for this order."""
    hivpps = session.client.bpd.find_segment_first("HIVPPS")
    if hivpps is None:
        return None
    param = hivpps.parameter
    mandatory = [str(x) for x in (param.payment_order_segment or []) if x]
    if seg.header.type not in mandatory:
        return None
    return str(param.supported_report_formats or "") or _DEFAULT_VOP_REPORT


def _vop_has_result(hivpp) -> bool:
    single = hivpp.vop_single_result
    return bool(hivpp.vop_id or hivpp.payment_status_report or (single is not None and single.result))


def _payee_check(hivpp) -> PayeeCheck:
    single = hivpp.vop_single_result
    explanation = hivpp.manual_authorization_notice or None
    if single is not None and single.result:
        reason = single.na_reason if single.result == "RVNA" else None
        text = " ".join(x for x in (explanation, reason) if x) or None
        return PayeeCheck(single.result, single.close_match_name or None, text, single.recipient_IBAN or None)
    if hivpp.payment_status_report:
        report = painlib.read_pain002(bytes(hivpp.payment_status_report))
        text = " ".join(x for x in (explanation, report.explanation) if x) or None
        return PayeeCheck(report.result, report.close_match_name, text, None)
    return PayeeCheck(None, None, explanation, None)


def _vop_result_line(result: str | None) -> str:
    if not result:
        return "Ergebnis: keine Angabe der Bank"
    meaning = _VOP_RESULTS.get(result)
    return f"Ergebnis: {meaning} ({result})" if meaning else f"Ergebnis: {result}"
