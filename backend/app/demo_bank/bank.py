"""The bank side of a FinTS 3.0 PIN/TAN dialog, for tests and for trying the app.

Answers are written as FinTS text here (segment by segment), independent of the
client library's serializer; customer messages are read with python-fints'
parser. What the bank does is set per test in `Behaviour`; everything it
executed is kept in `Bank.received_orders`.
"""

from __future__ import annotations

import hashlib
import itertools
import re
import threading
from dataclasses import dataclass, field
from datetime import date, timedelta
from decimal import Decimal

import app.banking.fints.segments  # noqa: F401 - lets the parser read our added segments
from app.demo_bank import tan_forms
from app.demo_bank.e_statements import StatementDesk

BLZ = "12030000"
BIC = "TESTDEFFXXX"
USER = "testuser"
PIN = "12345"
TAN = "123456"
TAN_METHOD = "942"
BANK_NAME = "Zentavo Testbank"
BPD_VERSION = 7  # what a fresh bank announces; `Bank.bpd_version` may be raised by a test
UPD_VERSION = 3
CAMT_FORMAT = "urn:iso:std:iso:20022:tech:xsd:camt.052.001.08"
PAIN002 = "urn:iso:std:iso:20022:tech:xsd:pain.002.001.10"


def iban_for(blz: str, account: str) -> str:
    bban = blz + account.rjust(10, "0")
    check = 98 - int(bban + "131400") % 97
    return f"DE{check:02d}{bban}"


@dataclass
class Account:
    number: str
    name: str
    product: str
    balance: Decimal
    iban_as_sent: str | None = None  # an IBAN the bank writes differently (e.g. wrong check digits)

    @property
    def iban(self) -> str:
        return self.iban_as_sent or iban_for(BLZ, self.number)


# HISPA entries a real bank's list may hold beside its proper accounts (see
# `Behaviour.odd_accounts`): an account number longer than the standard allows
# (python-fints cannot parse the segment then), an IBAN too long to be one, and
# an entry without any identifier
ODD_NUMBER = "1234567890123456789012345678901234567XX"  # 39 characters
ODD_LONG_IBAN = "DE" + "1" * 38


@dataclass
class Behaviour:
    """Switches of the test bank; change them per test."""

    tan: str = "typed"  # typed | decoupled | photo | qr | flicker | manual (see tan_forms)
    # when set, the bank offers each of these forms as a TAN method of its own (codes in
    # tan_forms.OFFER_CODES) and a dialog follows the method the customer signs with; `tan` then
    # does not count
    tan_offers: tuple[str, ...] = ()
    # TAN media the user holds; when set, HKTAN must name one of them (HKTAB lists them)
    tan_media: tuple[str, ...] = ()
    pending_polls: int = 2  # decoupled: answers "still pending" this often before approval
    pending_code: str = "3956"  # decoupled: how "not approved yet" is said (3956, or 3957 before the push is opened)
    login_sca: bool = True  # the dialog start needs a TAN (else 3076)
    statement_tan: bool = False  # statements need a TAN
    statements: str = "camt"  # camt | mt940
    page_size: int = 40  # bookings per statement page (3040 touchdown between pages)
    bookings: int = 60  # bookings per account over the last `booking_days` days
    booking_days: int = 90
    vop: str = "match"  # match | close_match | no_match | not_possible
    vop_delivery: str = "inline"  # inline | polled | report
    vop_polls: int = 1  # polled: rounds before the result
    vop_segment_order: str = "any"  # any | php (HKVPP only after the order) | python (only before)
    vop_enabled: bool = True
    close_match_name: str = "Erika Mustermann-Schmidt"
    locked: bool = False  # the access is locked (3938)
    abort_orders: bool = False  # every order is answered with 9800 (dialog aborted)
    refuse_product: bool = False  # the product registration is refused (9078)
    registered_products: tuple[str, ...] = ()  # when set, other product ids get 9078
    wait_seconds: int = 0  # decoupled first/next wait announced in HITANS; VoP wait
    redirect_to: str | None = None  # answer every request with a redirect to this address
    confirm_orders: bool = True  # False: transfers are executed but not acknowledged (no 0020)
    dated_lead_days: int = 1  # a dated transfer's earliest day, in days from today (HICSES)
    tan_version: int = 7  # HITANS version announced (6: older banks, typed TAN only)
    pending_bookings: int = 0  # not yet booked entries sent with the last statement page
    vop_notice: str = ""  # when set, the bank's explanation of every payee check result (may hold markup)
    # --- what real banks do beside the standard ---
    odd_accounts: bool = False  # the account list adds a third account with wrong IBAN check digits and
    #                             three entries nobody can use (see ODD_NUMBER, ODD_LONG_IBAN)
    send_balance: bool = True  # False: HKSAL is answered with 0020 but without HISAL
    offer_hkspa: bool = True  # False: no HKSPA in the BPD; the accounts stand only in the UPD
    notes: tuple[tuple[str, str], ...] = ()  # 3xxx notes (code, text) answered to every dialog start
    # how the answer to an executed payment order is lost: "" (not), "drop" (connection closed without
    # answer), "half" (half the body, then closed), "http500", "garbled" (no FinTS message)
    order_fault: str = ""
    # statements: after this many answered pages the next one fails the way `statement_fault` says:
    # "drop", "half", "http500" or "damaged" (a camt page that is no XML)
    statement_fault: str = ""
    statement_fault_after: int = 2
    slow_end_seconds: float = 0  # the dialog end (HKEND) is answered this late (or when `release_end()` is called)
    tan_hint: str = ""  # typed TAN: added to every challenge text (the demo names its TAN there)
    e_statements: bool = False  # electronic statements (PDF and camt.053) with receipts; see e_statements.py


@dataclass
class Order:
    kind: str  # transfer | dated_transfer | standing_create | standing_change | standing_delete
    iban: str
    recipient_name: str
    recipient_iban: str
    amount: Decimal
    purpose: str
    execution_date: date | None
    pain: bytes
    vop_confirmed: bool
    task_id: str | None = None


@dataclass
class StandingOrderRecord:
    task_id: str
    account_iban: str
    pain: bytes
    details: str  # the details DEG as FinTS text


_SYNTAX_CHARACTERS = re.compile(r"([+:'?@])")


def esc(text: str) -> str:
    return _SYNTAX_CHARACTERS.sub(r"?\1", text)


def binary(data: bytes) -> bytes:
    return b"@%d@" % len(data) + data


def fints_amount(value: Decimal) -> str:
    """FinTS amounts: decimal comma always present, no trailing zeros (10000, / 12,5)."""
    text = f"{abs(value):.2f}".rstrip("0")
    return text.replace(".", ",")


class Seg:
    """One answer segment: type, version, answered segment number, elements
    (bytes as they stand, str escaped, None empty, list = group with ':')."""

    def __init__(self, type_: str, version: int, ref: int | None, *elements) -> None:
        self.type, self.version, self.ref, self.elements = type_, version, ref, elements

    def render(self, number: int) -> bytes:
        head = f"{self.type}:{number}:{self.version}" + (f":{self.ref}" if self.ref else "")
        parts = [head.encode()]
        for el in self.elements:
            parts.append(_element(el))
        out = b"+".join(parts)
        return out.rstrip(b"+") + b"'"


def _element(el) -> bytes:
    if el is None:
        return b""
    if isinstance(el, bytes):
        return el
    if isinstance(el, (list, tuple)):
        return b":".join(_element(x) for x in el).rstrip(b":")
    return esc(str(el)).encode("iso-8859-1")


def reply(type_: str, ref: int | None, *codes: tuple) -> Seg:
    return Seg(type_, 2, ref, *[[c[0], None, c[1], *c[2:]] for c in codes])


@dataclass
class Pending:
    kind: str  # login | order
    reference: str
    segments: list = field(default_factory=list)  # the order segments to run on approval
    polls: int = 0
    vop_confirmed: bool = False


@dataclass
class VopCheck:
    vop_id: bytes
    pain_digest: str
    result: str
    polls_left: int
    polling_id: bytes
    touchdown: str


@dataclass
class Dialog:
    id: str
    user: str | None = None
    authenticated: bool = False
    pending: dict[str, Pending] = field(default_factory=dict)
    vop: VopCheck | None = None
    security_function: str | None = None  # the TAN method the customer signs with


class Bank(StatementDesk):
    def __init__(self, behaviour: Behaviour | None = None) -> None:
        self.lock = threading.Lock()
        self.url = ""
        self._ids = itertools.count(1)
        self.today = date.today
        self.reset(behaviour)

    def reset(self, behaviour: Behaviour | None = None) -> None:
        """Back to a fresh bank: new behaviour, no dialogs, orders or counters."""
        self.behaviour = behaviour or Behaviour()
        self.accounts = [Account("1234567890", "Max Mustermann", "Girokonto", Decimal("2450.17")),
                         Account("1234567891", "Max Mustermann", "Tagesgeld", Decimal("10000.00"))]
        self.pin = PIN
        self.tan = TAN
        self.bpd_version = BPD_VERSION
        self.dialogs: dict[str, Dialog] = {}
        self.received_orders: list[Order] = []
        self.standing_orders: list[StandingOrderRecord] = []
        self.login_attempts = 0
        self.wrong_pins = 0
        self.tan_attempts = 0
        self.messages = 0
        self.ended_dialogs = 0
        self.log: list[list[str]] = []  # segment types of every customer message
        self.statement_pages = 0  # statement pages answered
        self._fault = threading.local()  # what the server does with the answer being made
        self.end_released = threading.Event()
        self.versions: list[str] = []  # every customer segment as type and version, e.g. HKTAN7
        self.statement_requests: list[tuple[str, date | None, date | None]] = []  # (IBAN, from, to) per HKCAZ/HKKAZ
        self._books: dict[str, list[dict]] = {}
        # a fetch's bookings by (IBAN, from, to), for its further pages; see _rows_between
        self._fetch_rows: dict[tuple, tuple[list[dict], int, list[dict]]] = {}
        self.reset_statements()

    # --- data ------------------------------------------------------------------------------

    def set_bookings(self, count: int) -> None:
        self.behaviour.bookings = count
        self._books.clear()

    def bookings_of(self, iban: str) -> list[dict]:
        if iban not in self._books:
            today = self.today()
            count = self.behaviour.bookings
            rows = []
            for i in range(count):
                day = today - timedelta(days=(count - 1 - i) * self.behaviour.booking_days // max(count, 1))
                credit = i % 4 == 0
                amount = Decimal(1000 + (i * 37) % 9000) / 100 if not credit else Decimal(15000 + i % 500) / 100
                rows.append({
                    "date": day, "amount": amount if credit else -amount,
                    "name": ("Arbeitgeber GmbH" if credit else ["Stadtwerke Musterstadt", "Supermarkt Nord",
                                                                 "Telekom Deutschland", "Buchhandlung Süd"][i % 4]),
                    "iban": iban_for("50010517", str(1000 + i % 7)),
                    "purpose": f"Rechnung {i + 1:05d} Kunde 4711" if not credit else f"Gehalt {day:%m/%Y}",
                    "ref": f"{iban[-4:]}-{i + 1:06d}",
                })
            self._books[iban] = rows
        return self._books[iban]

    def _account(self, iban: str | None, number: str | None) -> Account | None:
        for acc in self.accounts + self._odd_accounts():
            if (iban and acc.iban == iban) or (number and acc.number == number):
                return acc
        return None

    # --- message handling --------------------------------------------------------------------

    def _odd_accounts(self) -> list[Account]:
        if not self.behaviour.odd_accounts:
            return []
        bban = BLZ + "1234567892"
        return [Account("1234567892", "Max Mustermann", "Geschäftskonto", Decimal("-120.50"),
                        iban_as_sent="DE00" + bban)]

    # --- faults the server plays ------------------------------------------------------------------

    def take_fault(self) -> tuple[str, float]:
        """What the server does with the answer just made in this thread: ("", 0)
        to send it, ("drop" | "half" | "http500" | "garbled", 0), or ("delay", seconds)."""
        fault = getattr(self._fault, "value", ("", 0.0))
        self._fault.value = ("", 0.0)
        return fault

    def _set_fault(self, kind: str, seconds: float = 0.0) -> None:
        self._fault.value = (kind, seconds)

    def release_end(self) -> None:
        """Lets a held dialog end (`slow_end_seconds`) answer now."""
        self.end_released.set()

    def handle(self, body: bytes) -> bytes:
        self._fault.value = ("", 0.0)
        with self.lock:
            self.messages += 1
            try:
                msg = _read_message(body)
            except Exception:
                return self._frame("0", 1, [reply("HIRMG", None, ("9110", "Nachricht nicht lesbar."))])
            segs = list(msg.find_segments(callback=lambda s: s.header.type not in (
                "HNHBK", "HNHBS", "HNVSK", "HNVSD", "HNSHK", "HNSHA")))
            self.log.append([s.header.type for s in segs])
            self.versions.extend(f"{s.header.type}{s.header.version}" for s in segs)
            head = msg.find_segment_first("HNHBK")
            hnsha = msg.find_segment_first("HNSHA")
            hnshk = msg.find_segment_first("HNSHK")
            pin = tan = None
            if hnsha is not None and hnsha.user_defined_signature is not None:
                pin = hnsha.user_defined_signature.pin
                pin = getattr(pin, "value", pin)
                tan = hnsha.user_defined_signature.tan
            dialog_id = head.dialog_id if head is not None else "0"
            number = head.message_number if head is not None else 1
            if dialog_id == "0":
                dialog = Dialog(f"DLG{next(self._ids):06d}")
                self.dialogs[dialog.id] = dialog
            else:
                dialog = self.dialogs.get(dialog_id)
                if dialog is None:
                    return self._frame(dialog_id, number, [reply("HIRMG", None, (
                        "9800", "Dialog abgebrochen - Dialog-ID unbekannt."))])
            if hnshk is not None and hnshk.security_function:
                dialog.security_function = str(hnshk.security_function)
            out = self._answer(dialog, segs, pin, tan)
            return self._frame(dialog.id, number, out)

    def _frame(self, dialog_id: str, number: int, segs: list[Seg]) -> bytes:
        inner = b"".join(s.render(i + 2) for i, s in enumerate(segs))
        tail = b"HNHBS:%d:1+%d'" % (len(segs) + 2, number)
        size = 0
        for _ in range(2):
            head = b"HNHBK:1:3+%012d+300+%s+%d+%s:%d'" % (size, esc(dialog_id).encode(), number,
                                                         esc(dialog_id).encode(), number)
            size = len(head) + len(inner) + len(tail)
        return head + inner + tail

    def _answer(self, dialog: Dialog, segs, pin, tan) -> list[Seg]:
        b = self.behaviour
        types = [s.header.type for s in segs]
        out: list[Seg] = []
        if "HKEND" in types:
            self.dialogs.pop(dialog.id, None)
            if b.slow_end_seconds:
                self._set_fault("delay", b.slow_end_seconds)
            else:
                self.ended_dialogs += 1
            return [reply("HIRMG", None, ("0100", "Dialog beendet."))]
        if "HKIDN" in types:
            return self._init(dialog, segs, pin, tan)
        if not dialog.user:
            return [reply("HIRMG", None, ("9800", "Dialog abgebrochen - keine Identifikation."))]
        if pin != self.pin:
            self.wrong_pins += 1
            self.dialogs.pop(dialog.id, None)
            return [reply("HIRMG", None, ("9800", "Dialog abgebrochen.")),
                    reply("HIRMS", None, ("9910", "PIN falsch."))]
        if b.abort_orders and any(t not in ("HKTAN",) for t in types):
            self.dialogs.pop(dialog.id, None)
            return [reply("HIRMG", None, ("9800", "Dialog abgebrochen."))]
        tan_segs = [s for s in segs if s.header.type == "HKTAN"]
        if tan_segs and tan_segs[0].tan_process in ("2", "S"):
            return self._tan_step(dialog, tan_segs[0], tan, segs)
        if not dialog.authenticated:
            return [reply("HIRMG", None, ("9075", "Starke Kundenauthentifizierung notwendig."))]
        return self._orders(dialog, segs)

    # --- dialog start -----------------------------------------------------------------------

    def _init(self, dialog: Dialog, segs, pin, tan) -> list[Seg]:
        b = self.behaviour
        idn = next(s for s in segs if s.header.type == "HKIDN")
        vvb = next((s for s in segs if s.header.type == "HKVVB"), None)
        hktan = next((s for s in segs if s.header.type == "HKTAN"), None)
        syn = next((s for s in segs if s.header.type == "HKSYN"), None)
        anonymous = idn.customer_id == "9999999999"
        out: list[Seg] = []
        product = str(vvb.product_name) if vvb is not None else ""
        if b.refuse_product or (b.registered_products and product not in b.registered_products):
            self.dialogs.pop(dialog.id, None)
            return [reply("HIRMG", None, ("9050", "Die Nachricht enthält Fehler."),
                          ("9800", "Dialog abgebrochen.")),
                    reply("HIRMS", vvb.header.number if vvb else None,
                          ("9078", "Produkt nicht registriert oder nicht zugelassen."))]
        if not anonymous:
            self.login_attempts += 1
            if b.locked:
                self.dialogs.pop(dialog.id, None)
                return [reply("HIRMG", None, ("9010", "Verarbeitung nicht möglich.")),
                        reply("HIRMS", idn.header.number, ("3938", "Zugang vorläufig gesperrt."))]
            if idn.customer_id != USER or pin != self.pin:
                self.wrong_pins += 1
                self.dialogs.pop(dialog.id, None)
                return [reply("HIRMG", None, ("9050", "Die Nachricht enthält Fehler."),
                              ("9800", "Dialog abgebrochen.")),
                        reply("HIRMS", idn.header.number, ("9910", "Anmeldename oder PIN falsch."))]
            dialog.user = USER
        out.append(reply("HIRMG", None, ("0010", "Nachricht entgegengenommen."),
                         ("3060", "Bitte beachten Sie die enthaltenen Warnungen/Hinweise."),
                         *(b.notes if not anonymous else ())))
        vvb_codes = [("0020", "Auftrag ausgeführt.")]
        if not anonymous:
            vvb_codes.append(("3920", "Zugelassene Zwei-Schritt-Verfahren für den Benutzer.", *self._method_codes()))
        if vvb is None or (vvb.bpd_version or 0) < self.bpd_version:
            vvb_codes.append(("3050", "BPD nicht mehr aktuell, aktuelle Version enthalten."))
            out.extend(self._bpd())
        if not anonymous and (vvb is None or (vvb.upd_version or 0) < UPD_VERSION):
            out.extend(self._upd())
        out.append(reply("HIRMS", vvb.header.number if vvb else None, *vvb_codes))
        hktab = next((s for s in segs if s.header.type == "HKTAB"), None)
        if hktab is not None and not anonymous:
            out.append(tan_forms.media_list(hktab.header.number, b.tan_media))
        if syn is not None:
            out.append(Seg("HISYN", 4, syn.header.number, f"SYS{next(self._ids):08d}"))
            out.append(reply("HIRMS", syn.header.number, ("0020", "Kundensystem-ID zurückgemeldet.")))
            dialog.authenticated = False  # a sync dialog carries no orders
            return out
        if anonymous:
            return out
        if hktan is None:
            # one-step dialog (method 999): allowed without strong authentication only for the sync
            return out + [reply("HIRMS", idn.header.number, ("9075", "Starke Kundenauthentifizierung notwendig."))]
        if b.tan_media and (hktan.tan_medium_name or "") not in b.tan_media:
            self.dialogs.pop(dialog.id, None)
            return [reply("HIRMG", None, ("9050", "Die Nachricht enthält Fehler.")),
                    reply("HIRMS", hktan.header.number, ("9955", "TAN-Medium fehlt oder ist unbekannt."))]
        if not b.login_sca:
            dialog.authenticated = True
            out.append(Seg("HITAN", hktan.header.version, hktan.header.number, "4", None, "noref", "nochallenge"))
            out.append(reply("HIRMS", hktan.header.number,
                             ("3076", "Starke Kundenauthentifizierung nicht notwendig.")))
            return out
        return out + self._challenge(dialog, hktan, Pending("login", self._reference()), "Anmeldung")

    def _reference(self) -> str:
        return f"REF{next(self._ids):010d}"

    def _method_codes(self) -> list[str]:
        offers = self.behaviour.tan_offers
        return [tan_forms.OFFER_CODES[form] for form in offers] if offers else [TAN_METHOD]

    def _form(self, dialog: Dialog) -> str:
        """The TAN form of this dialog: the offered method the customer signs with."""
        offers = self.behaviour.tan_offers
        if not offers:
            return self.behaviour.tan
        chosen = tan_forms.form_of_code(dialog.security_function)
        return chosen if chosen in offers else offers[0]

    def _challenge(self, dialog: Dialog, hktan, pending: Pending, what: str) -> list[Seg]:
        dialog.pending[pending.reference] = pending
        form = self._form(dialog)
        if form == "decoupled":
            return [Seg("HITAN", hktan.header.version, hktan.header.number, "4", None, pending.reference,
                        f"Bitte {what} in der App der Testbank freigeben."),
                    reply("HIRMS", hktan.header.number,
                          ("3955", "Sicherheitsfreigabe erfolgt über anderen Kanal."))]
        hhduc = tan_forms.challenge_hhduc(form)
        text = f"Bitte die TAN für: {what} eingeben."
        if form == "manual":
            text = f"Startcode {tan_forms.START_CODE} in den TAN-Generator eingeben, dann die TAN für: {what}."
        if self.behaviour.tan_hint:
            text += f" {self.behaviour.tan_hint}"
        return [Seg("HITAN", hktan.header.version, hktan.header.number, "4", None, pending.reference, text,
                    binary(hhduc) if hhduc else None),
                reply("HIRMS", hktan.header.number, ("0030", "Auftrag empfangen - TAN erforderlich."))]

    def _tan_step(self, dialog: Dialog, hktan, tan, segs) -> list[Seg]:
        pending = dialog.pending.get(hktan.task_reference or "")
        head = [reply("HIRMG", None, ("0010", "Nachricht entgegengenommen."))]
        if pending is None:
            return head + [reply("HIRMS", hktan.header.number, ("9210", "Auftragsreferenz unbekannt."))]
        if hktan.tan_process == "S":
            if self._form(dialog) != "decoupled":
                return head + [reply("HIRMS", hktan.header.number, ("9210", "Statusabfrage nicht möglich."))]
            pending.polls += 1
            if pending.polls <= self.behaviour.pending_polls:
                return head + [Seg("HITAN", hktan.header.version, hktan.header.number, "S", None, pending.reference),
                               reply("HIRMS", hktan.header.number,
                                     (self.behaviour.pending_code, "Freigabe noch nicht erfolgt."))]
            answer = [Seg("HITAN", hktan.header.version, hktan.header.number, "S", None, pending.reference)]
        else:
            self.tan_attempts += 1
            if tan != self.tan:
                dialog.pending.pop(pending.reference, None)
                return [reply("HIRMG", None, ("9050", "Die Nachricht enthält Fehler.")),
                        reply("HIRMS", hktan.header.number, ("9941", "TAN ungültig."))]
            answer = [Seg("HITAN", hktan.header.version, hktan.header.number, "2", None, pending.reference)]
        dialog.pending.pop(pending.reference, None)
        if pending.kind == "login":
            dialog.authenticated = True
            return head + answer + [reply("HIRMS", hktan.header.number, ("0020", "Anmeldung erfolgreich."))]
        return head + answer + self._execute(dialog, pending.segments, pending.vop_confirmed,
                                             ref=hktan.header.number)

    # --- orders ------------------------------------------------------------------------------------

    TAN_NEEDED = {"HKCCS", "HKCSE", "HKCDE", "HKCDN", "HKCDL"}
    PAYMENTS = ("HKCCS", "HKCSE", "HKCDE", "HKCDN")

    def _needs_tan(self, seg_type: str) -> bool:
        return seg_type in self.TAN_NEEDED or (self.behaviour.statement_tan and seg_type in ("HKCAZ", "HKKAZ"))

    def _orders(self, dialog: Dialog, segs) -> list[Seg]:
        b = self.behaviour
        head = reply("HIRMG", None, ("0010", "Nachricht entgegengenommen."))
        orders = [s for s in segs if s.header.type not in ("HKTAN", "HKVPP", "HKVPA")]
        hktan = next((s for s in segs if s.header.type == "HKTAN"), None)
        hkvpp = next((s for s in segs if s.header.type == "HKVPP"), None)
        hkvpa = next((s for s in segs if s.header.type == "HKVPA"), None)
        if hkvpp is not None and not orders:
            return [head] + self._vop_poll(dialog, hkvpp)
        payment = next((s for s in orders if s.header.type in self.PAYMENTS), None)
        vop_confirmed = False
        out: list[Seg] = [head]
        if payment is not None and b.vop_enabled:
            if hkvpa is not None:
                check = dialog.vop
                if check is None or bytes(hkvpa.vop_id or b"") != check.vop_id or \
                        hashlib.sha256(bytes(payment.sepa_pain_message)).hexdigest() != check.pain_digest:
                    return [reply("HIRMG", None, ("9050", "Die Nachricht enthält Fehler.")),
                            reply("HIRMS", hkvpa.header.number, ("9210", "VoP-ID passt nicht zum Auftrag."))]
                vop_confirmed = True
                dialog.vop = None
            elif hkvpp is None:
                return [reply("HIRMG", None, ("9050", "Die Nachricht enthält Fehler.")),
                        reply("HIRMS", payment.header.number,
                              ("9210", "Namensabgleich (HKVPP) für diesen Auftrag erforderlich."))]
            else:
                position = segs.index(hkvpp) < segs.index(payment)
                if (b.vop_segment_order == "php" and position) or (b.vop_segment_order == "python" and not position):
                    return [reply("HIRMG", None, ("9050", "Die Nachricht enthält Fehler.")),
                            reply("HIRMS", hkvpp.header.number,
                                  ("9010", "Segmentfolge für den Namensabgleich nicht zulässig."))]
                return out + self._vop_start(dialog, hkvpp, payment, hktan)
        if hktan is not None and any(self._needs_tan(s.header.type) for s in orders):
            pending = Pending("order", self._reference(), segments=orders, vop_confirmed=vop_confirmed)
            return out + self._challenge(dialog, hktan, pending, "Auftrag")
        if any(self._needs_tan(s.header.type) for s in orders):
            return [reply("HIRMG", None, ("9050", "Die Nachricht enthält Fehler.")),
                    reply("HIRMS", orders[0].header.number, ("9075", "Starke Kundenauthentifizierung notwendig."))]
        out += self._execute(dialog, orders, vop_confirmed)
        if hktan is not None:
            out += [Seg("HITAN", hktan.header.version, hktan.header.number, "4", None, "noref", "nochallenge"),
                    reply("HIRMS", hktan.header.number, ("3076", "Starke Kundenauthentifizierung nicht notwendig."))]
        return out

    # --- verification of payee ------------------------------------------------------------------

    def _vop_result_segment(self, ref: int, check: VopCheck, payment_iban: str) -> list[Seg]:
        b = self.behaviour
        result = check.result
        notice = None
        if result == "RVMC":
            notice = ("Der Name des Zahlungsempfängers stimmt nicht genau mit dem bei der Empfängerbank "
                      "hinterlegten Namen überein. Wenn Sie den Auftrag trotzdem freigeben, haftet die Bank nicht.")
        elif result == "RVNM":
            notice = "Der Name des Zahlungsempfängers stimmt nicht mit dem hinterlegten Namen überein."
        elif result == "RVNA":
            notice = "Der Name konnte nicht geprüft werden."
        if b.vop_notice and result != "RCVC":
            notice = b.vop_notice
        if b.vop_delivery == "report":
            return [Seg("HIVPP", 1, ref, binary(check.vop_id), None, None, PAIN002,
                        binary(_pain002(result, b.close_match_name if result == "RVMC" else None, notice)))]
        single = [payment_iban, None, b.close_match_name if result == "RVMC" else None, None, result,
                  "Empfängerbank nimmt nicht teil" if result == "RVNA" else None]
        return [Seg("HIVPP", 1, ref, binary(check.vop_id), None, None, None, None, single, notice)]

    def _vop_start(self, dialog: Dialog, hkvpp, payment, hktan) -> list[Seg]:
        b = self.behaviour
        result = {"match": "RCVC", "close_match": "RVMC", "no_match": "RVNM", "not_possible": "RVNA"}[b.vop]
        pain_bytes = bytes(payment.sepa_pain_message)
        check = VopCheck(vop_id=f"VOP{next(self._ids):08d}".encode(),
                         pain_digest=hashlib.sha256(pain_bytes).hexdigest(), result=result,
                         polls_left=b.vop_polls, polling_id=f"POLL{next(self._ids):06d}".encode(),
                         touchdown=f"TD{next(self._ids):06d}")
        dialog.vop = check
        recipient = _pain_creditor_iban(pain_bytes)
        tan_ref = hktan.header.number if hktan is not None else None
        if b.vop_delivery == "polled":
            return [Seg("HIVPP", 1, hkvpp.header.number, None, None, binary(check.polling_id),
                        None, None, None, None, str(b.wait_seconds)),
                    reply("HIRMS", hkvpp.header.number, ("3040", "Es liegen weitere Informationen vor.",
                                                         check.touchdown),
                          ("3093", "Namensabgleich ist noch in Prüfung.")),
                    reply("HIRMS", tan_ref, ("3905", "Es wurde keine Challenge erzeugt."),
                          ("3945", "Freigabe ohne VoP-Bestätigung nicht möglich."))]
        out = self._vop_result_segment(hkvpp.header.number, check, recipient)
        if b.vop_delivery == "report":
            out.append(reply("HIRMS", hkvpp.header.number, ("3090", "Ergebnis des Namensabgleichs prüfen.")))
            out.append(reply("HIRMS", payment.header.number,
                             ("3945", "Freigabe ohne VoP-Bestätigung nicht möglich.")))
            if tan_ref:
                out.append(reply("HIRMS", tan_ref, ("3905", "Es wurde keine Challenge erzeugt.")))
            return out
        if result == "RCVC":
            # exact match: no confirmation, the challenge comes at once
            out.append(reply("HIRMS", hkvpp.header.number, ("0025", "Keine Namensabweichung."),
                             ("3091", "VoP-Bestätigung nicht erforderlich.")))
            dialog.vop = None
            if hktan is not None:
                pending = Pending("order", self._reference(), segments=[payment], vop_confirmed=False)
                return out + self._challenge(dialog, hktan, pending, "Auftrag")
            return out + self._execute(dialog, [payment], False)
        out.append(reply("HIRMS", hkvpp.header.number, ("3090", "Ergebnis des Namensabgleichs prüfen.")))
        out.append(reply("HIRMS", tan_ref, ("3945", "Freigabe ohne VoP-Bestätigung nicht möglich.")))
        return out

    def _vop_poll(self, dialog: Dialog, hkvpp) -> list[Seg]:
        check = dialog.vop
        polling_id = bytes(hkvpp.polling_id) if hkvpp.polling_id else None
        if check is None or polling_id != check.polling_id or hkvpp.aufsetzpunkt != check.touchdown:
            return [reply("HIRMS", hkvpp.header.number, ("9210", "Polling-ID und Aufsetzpunkt erforderlich."))]
        check.polls_left -= 1
        if check.polls_left > 0:
            check.touchdown = f"TD{next(self._ids):06d}"
            return [Seg("HIVPP", 1, hkvpp.header.number, None, None, binary(check.polling_id),
                        None, None, None, None, str(self.behaviour.wait_seconds)),
                    reply("HIRMS", hkvpp.header.number, ("3040", "Es liegen weitere Informationen vor.",
                                                         check.touchdown))]
        # the result as a report, as banks of this kind deliver it
        seg = Seg("HIVPP", 1, hkvpp.header.number, binary(check.vop_id), None, None, PAIN002,
                  binary(_pain002(check.result, self.behaviour.close_match_name if check.result == "RVMC" else None,
                                  None)))
        return [seg, reply("HIRMS", hkvpp.header.number, ("3094", "Namensabgleich abgeschlossen."))]

    # --- executing orders ----------------------------------------------------------------------

    def _execute(self, dialog: Dialog, orders, vop_confirmed: bool, ref: int | None = None) -> list[Seg]:
        out: list[Seg] = []
        for seg in orders:
            r = ref or seg.header.number
            handler = getattr(self, "_do_" + seg.header.type, None)
            if handler is None:
                out.append(reply("HIRMS", seg.header.number, ("9120", "Geschäftsvorfall nicht unterstützt.")))
                continue
            out.extend(handler(seg, r, vop_confirmed))
            if seg.header.type in self.PAYMENTS and self.behaviour.order_fault:
                self._set_fault(self.behaviour.order_fault)
        return out

    def _do_HKSPA(self, seg, ref, _):
        if not self.behaviour.offer_hkspa:
            return [reply("HIRMS", ref, ("9120", "Geschäftsvorfall nicht unterstützt."))]
        accounts = [["J", a.iban, BIC, a.number, None, "280", BLZ] for a in self.accounts + self._odd_accounts()]
        if self.behaviour.odd_accounts:
            accounts += [["J", None, BIC, ODD_NUMBER, None, "280", BLZ],
                         ["J", ODD_LONG_IBAN, BIC, "4711", None, "280", BLZ],
                         ["J", None, None, None, None, "280", BLZ]]
        return [Seg("HISPA", 1, ref, *accounts), reply("HIRMS", ref, ("0020", "Auftrag ausgeführt."))]

    def _do_HKSAL(self, seg, ref, _):
        acc = self._account(getattr(seg.account, "iban", None), getattr(seg.account, "account_number", None))
        if acc is None:
            return [reply("HIRMS", ref, ("9210", "Konto unbekannt."))]
        if not self.behaviour.send_balance:
            return [reply("HIRMS", ref, ("0020", "Auftrag ausgeführt."))]
        sign = "C" if acc.balance >= 0 else "D"
        kti = [acc.iban, BIC] if seg.header.version >= 7 else [acc.number, None, "280", BLZ]
        return [Seg("HISAL", seg.header.version, ref, kti, acc.product, "EUR",
                    [sign, fints_amount(acc.balance), "EUR", f"{self.today():%Y%m%d}"], None, None,
                    [fints_amount(acc.balance + 500), "EUR"]),
                reply("HIRMS", ref, ("0020", "Auftrag ausgeführt."))]

    def _statement_rows(self, seg):
        acc = self._account(getattr(seg.account, "iban", None), getattr(seg.account, "account_number", None))
        if acc is None:
            return None, None, []
        if not seg.touchdown_point:
            self.statement_requests.append((acc.iban, seg.date_start, seg.date_end))
        # the segment's fields are read once: each read goes through the library's field machinery
        rows = self._rows_between(acc.iban, seg.date_start, seg.date_end)
        start = 0
        if seg.touchdown_point:
            match = re.fullmatch(r"P(\d+)", seg.touchdown_point)
            if not match:
                return acc, "bad", []
            start = int(match.group(1))
        return acc, start, rows

    def _rows_between(self, iban: str, first: date | None, last: date | None) -> list[dict]:
        """The account's bookings from `first` to `last`. Every page of a fetch asks
        for the same period: it is picked out of the bookings once, and again
        when a test has added a booking since."""
        books = self.bookings_of(iban)
        key = (iban, first, last)
        known = self._fetch_rows.get(key)
        if known is not None and known[0] is books and known[1] == len(books):
            return known[2]
        rows = [r for r in books if (first is None or r["date"] >= first) and (last is None or r["date"] <= last)]
        self._fetch_rows[key] = (books, len(books), rows)
        return rows

    def _statement_fault(self) -> bool:
        """True when this statement page is the one that fails (`statement_fault`)."""
        b = self.behaviour
        if b.statement_fault and self.statement_pages >= b.statement_fault_after:
            if b.statement_fault != "damaged":
                self._set_fault(b.statement_fault)
            return True
        self.statement_pages += 1
        return False

    def _do_HKCAZ(self, seg, ref, _):
        acc, start, rows = self._statement_rows(seg)
        if acc is None or start == "bad":
            return [reply("HIRMS", ref, ("9210", "Konto oder Aufsetzpunkt unbekannt."))]
        size = self.behaviour.page_size
        page = rows[start:start + size]
        last = start + size >= len(rows)
        xml = camt052(acc, page, closing=self._closing(acc) if last else None, page_no=start // size + 1)
        if self._statement_fault() and self.behaviour.statement_fault == "damaged":
            xml = xml[: len(xml) // 2]  # cut in the middle of an element: no XML document
        codes = [("0020", "Auftrag ausgeführt.")] if last else [
            ("3040", "Es liegen weitere Informationen vor.", f"P{start + size}")]
        pending = None
        if last and self.behaviour.pending_bookings:
            rows = [{"date": self.today(), "amount": Decimal("-9.99") - i, "name": "Kartenzahlung Kiosk",
                     "iban": iban_for("50010517", "99"), "purpose": f"Vorgemerkt {i + 1}", "ref": f"PDNG-{i + 1}"}
                    for i in range(self.behaviour.pending_bookings)]
            pending = binary(camt052(acc, rows, closing=None, page_no=0, status="PDNG"))
        return [Seg("HICAZ", 1, ref, [acc.iban, BIC], CAMT_FORMAT, binary(xml), pending),
                reply("HIRMS", ref, *codes)]

    def _closing(self, acc: Account):
        return acc.balance

    def _do_HKKAZ(self, seg, ref, _):
        acc, start, rows = self._statement_rows(seg)
        if acc is None or start == "bad":
            return [reply("HIRMS", ref, ("9210", "Konto oder Aufsetzpunkt unbekannt."))]
        size = self.behaviour.page_size
        page = rows[start:start + size]
        last = start + size >= len(rows)
        text = mt940(acc, page, start // size + 1)
        self._statement_fault()
        codes = [("0020", "Auftrag ausgeführt.")] if last else [
            ("3040", "Es liegen weitere Informationen vor.", f"P{start + size}")]
        return [Seg("HIKAZ", seg.header.version, ref, binary(text)), reply("HIRMS", ref, *codes)]

    def _record(self, kind: str, seg, vop_confirmed: bool, task_id: str | None = None) -> Order:
        from app.banking.fints.pain import read_pain001

        pain = bytes(seg.sepa_pain_message)
        p = read_pain001(pain)
        order = Order(kind=kind, iban=p.debtor_iban, recipient_name=p.creditor_name,
                      recipient_iban=p.creditor_iban, amount=p.amount, purpose=p.purpose,
                      execution_date=p.execution_date, pain=pain, vop_confirmed=vop_confirmed, task_id=task_id)
        self.received_orders.append(order)
        return order

    def _do_HKCCS(self, seg, ref, vop_confirmed):
        self._record("transfer", seg, vop_confirmed)
        if not self.behaviour.confirm_orders:
            return []
        return [reply("HIRMS", ref, ("0020", "Auftrag ausgeführt."))]

    def _do_HKCSE(self, seg, ref, vop_confirmed):
        from app.banking.fints.pain import read_pain001

        when = read_pain001(bytes(seg.sepa_pain_message)).execution_date
        lead = self.behaviour.dated_lead_days
        if not self.today() + timedelta(days=lead) <= when <= self.today() + timedelta(days=360):
            return [reply("HIRMS", ref, ("9210", "Ausführungsdatum außerhalb der Vorlaufzeit."))]
        task = f"T{next(self._ids):08d}"
        self._record("dated_transfer", seg, vop_confirmed, task)
        return [Seg("HICSE", 1, ref, task), reply("HIRMS", ref, ("0020", "Terminierter Auftrag angenommen."))]

    def _details_text(self, seg) -> str:
        d = seg.details
        parts = [f"{d.first_date:%Y%m%d}", d.time_unit, str(d.interval), str(d.execution_day)]
        if d.last_date:
            parts.append(f"{d.last_date:%Y%m%d}")
        return ":".join(parts)

    def _do_HKCDE(self, seg, ref, vop_confirmed):
        task = f"DA{next(self._ids):06d}"
        self._record("standing_create", seg, vop_confirmed, task)
        self.standing_orders.append(StandingOrderRecord(task, seg.account.iban, bytes(seg.sepa_pain_message),
                                                        self._details_text(seg)))
        return [Seg("HICDE", 1, ref, task), reply("HIRMS", ref, ("0020", "Dauerauftrag eingerichtet."))]

    def _find_standing(self, task_id):
        return next((s for s in self.standing_orders if s.task_id == task_id), None)

    def _do_HKCDN(self, seg, ref, vop_confirmed):
        record = self._find_standing(seg.task_id)
        if record is None:
            return [reply("HIRMS", ref, ("9210", "Dauerauftrag unbekannt."))]
        self._record("standing_change", seg, vop_confirmed, seg.task_id)
        record.pain = bytes(seg.sepa_pain_message)
        record.details = self._details_text(seg)
        return [Seg("HICDN", 1, ref, record.task_id), reply("HIRMS", ref, ("0020", "Dauerauftrag geändert."))]

    def _do_HKCDL(self, seg, ref, vop_confirmed):
        record = self._find_standing(seg.task_id)
        if record is None:
            return [reply("HIRMS", ref, ("9210", "Dauerauftrag unbekannt."))]
        self._record("standing_delete", seg, vop_confirmed, seg.task_id)
        self.standing_orders.remove(record)
        return [Seg("HICDL", 1, ref, record.task_id), reply("HIRMS", ref, ("0020", "Dauerauftrag gelöscht."))]

    def _do_HKCDB(self, seg, ref, _):
        iban = seg.account.iban
        out: list[Seg] = []
        for record in self.standing_orders:
            if record.account_iban != iban:
                continue
            details = record.details.encode()
            out.append(Seg("HICDB", 1, ref, [iban, BIC], "urn:iso:std:iso:20022:tech:xsd:pain.001.001.09",
                           binary(record.pain), record.task_id, details, None, "J", "N", "J"))
        codes = [("0020", "Auftrag ausgeführt.")] if out else [("3010", "Keine Daueraufträge vorhanden.")]
        return out + [reply("HIRMS", ref, *codes)]

    # --- parameter data --------------------------------------------------------------------------

    def _bpd(self) -> list[Seg]:
        b = self.behaviour
        url = self.url
        wait = str(b.wait_seconds)

        def method(code: str, form: str) -> list:
            if form == "decoupled":
                return [code, "2", "SecureGo-dec", "Decoupled", None, "Testbank App-Freigabe", None, None,
                        "Freigabe", "2048", "N", "2", "N", "0", "0", "N", "N", "00", "0", "N", "1", "60", wait, wait,
                        "N", "J"]
            # beside other methods in HITANS v7 each method carries the app approval's fields, empty
            padding = [None] * 5 if len(b.tan_offers) > 1 and b.tan_version >= 7 else []
            return [code, "2", *tan_forms.method_params(form, len(b.tan_media)), *padding]

        offered = [(tan_forms.OFFER_CODES[form], form) for form in b.tan_offers] or [(TAN_METHOD, b.tan)]
        methods = [part for code, form in offered for part in method(code, form)]
        tan_required = ["HKIDN", "J", "HKSPA", "N", "HKSAL", "N", "HKCAZ", "J" if b.statement_tan else "N",
                        "HKKAZ", "J" if b.statement_tan else "N", "HKCCS", "J", "HKCSE", "J", "HKCDB", "N",
                        "HKCDE", "J", "HKCDN", "J", "HKCDL", "J", "HKTAB", "N"]
        segs = [
            Seg("HIBPA", 3, None, str(self.bpd_version), ["280", BLZ], BANK_NAME, "3", ["1"], ["300"], "0"),
            Seg("HIKOM", 4, None, ["280", BLZ], "1", ["3", url]),
            Seg("HIPINS", 1, None, "1", "1", "0", ["5", "20", "6", "Anmeldename", "Kunden-ID", *tan_required]),
            Seg("HITANS", b.tan_version, None, "1", "1", "0", ["N", "N", "0", *methods]),
            Seg("HISPAS", 1, None, "1", "1", "0",
                ["J", "N", "N", "sepade:xsd:pain.001.001.09.xsd",
                 "urn:iso:std:iso:20022:tech:xsd:pain.001.001.03"]),
            # a segment no client knows: clients ignore what they cannot read
            Seg("HIXYZS", 9, None, "1", "1", "0", ["J", "Unbekannter Geschäftsvorfall"]),
            Seg("HITABS", 4, None, "1", "1", "0"),
            Seg("HISALS", 7, None, "1", "1", "0"),
            Seg("HISALS", 5, None, "1", "1", "0"),
            Seg("HICCSS", 1, None, "1", "1", "0"),
            Seg("HICSES", 1, None, "1", "1", "0", [str(b.dated_lead_days), "360"]),
            Seg("HICDBS", 1, None, "1", "1", "0", ["N"]),
            Seg("HICDES", 1, None, "1", "1", "0", ["4", "0", "360", "0102030612", "0102030405061599"]),
            Seg("HICDNS", 1, None, "1", "1", "0", ["0", "360", "NNJJJJ"]),
            Seg("HICDLS", 1, None, "1", "1", "0", ["0", "360", "N", "J"]),
        ]
        if not b.offer_hkspa:
            segs = [x for x in segs if x.type != "HISPAS"]
        if b.statements == "camt":
            segs.append(Seg("HICAZS", 1, None, "1", "1", "0", ["450", "N", "N", CAMT_FORMAT]))
        segs.append(Seg("HIKAZS", 7, None, "1", "1", "0", ["450", "J", "N"]))
        if b.e_statements:
            segs += self.statement_parameters()
        if b.vop_enabled:
            segs.append(Seg("HIVPPS", 1, None, "1", "1", "0",
                            ["1", "N", "V", "N", "N", PAIN002, "HKCCS", "HKCSE", "HKCDE", "HKCDN"]))
        return segs

    def _upd(self) -> list[Seg]:
        statement = "HKCAZ" if self.behaviour.statements == "camt" else "HKKAZ"
        out = [Seg("HIUPA", 4, None, USER, str(UPD_VERSION), "0")]
        for acc in self.accounts + self._odd_accounts():
            allowed = [[t, "1"] for t in ("HKSAL", statement, "HKSPA", "HKCCS", "HKCSE", "HKCDB", "HKCDE",
                                          "HKCDN", "HKCDL")]
            if self.behaviour.e_statements:
                allowed += [[t, "1"] for t in self.STATEMENT_ORDERS]
            out.append(Seg("HIUPD", 6, None, [acc.number, None, "280", BLZ], acc.iban, USER, "1", "EUR",
                           acc.name, None, acc.product, None, *allowed))
        return out


# --- documents -------------------------------------------------------------------------------------

def _read_message(body: bytes):
    """A customer message, parsed with python-fints. The encryption envelope's
    content is parsed as a message of its own: read as the envelope's data
    field, the library would render it all again to check it. The envelope's
    head (HNVSK) is left out: with PIN/TAN it carries no key, and the bank reads
    nothing in it."""
    from fints.parser import FinTS3Parser
    from fints.types import SegmentSequence

    parser = FinTS3Parser()
    segments = []
    for exploded in parser.explode_segments(body):
        kind = exploded[0][0] if exploded and isinstance(exploded[0], list) and exploded[0] else None
        if kind == "HNVSK":
            continue
        if kind == "HNVSD" and len(exploded) == 2 and isinstance(exploded[1], bytes):
            segments.extend(parser.parse_message(exploded[1]).segments)
        else:
            segments.append(parser.parse_segment(exploded))
    return SegmentSequence(segments)


def _x(text: str) -> str:
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"))


# a booking's <Ntry> by its fields and status; a page of a sync is made of the same bookings every time
_entries: dict[tuple, str] = {}
_MAX_ENTRIES = 100_000


def _entry(r: dict, status: str) -> str:
    key = (r["date"], r["amount"], r["name"], r["iban"], r["purpose"], r["ref"], status)
    xml = _entries.get(key)
    if xml is None:
        credit = r["amount"] > 0
        party = "Dbtr" if credit else "Cdtr"
        day = r["date"].isoformat()
        xml = (
            f"<Ntry><Amt Ccy=\"EUR\">{abs(r['amount']):.2f}</Amt><CdtDbtInd>{'CRDT' if credit else 'DBIT'}"
            f"</CdtDbtInd><Sts><Cd>{status}</Cd></Sts><BookgDt><Dt>{day}</Dt></BookgDt>"
            f"<ValDt><Dt>{day}</Dt></ValDt><AcctSvcrRef>{r['ref']}</AcctSvcrRef>"
            f"<BkTxCd><Prtry><Cd>NTRF+166</Cd><Issr>DK</Issr></Prtry></BkTxCd>"
            f"<NtryDtls><TxDtls><Refs><EndToEndId>E2E-{r['ref']}</EndToEndId></Refs><RltdPties>"
            f"<{party}><Pty><Nm>{_x(r['name'])}</Nm></Pty></{party}><{party}Acct><Id><IBAN>{r['iban']}</IBAN>"
            f"</Id></{party}Acct></RltdPties><RmtInf><Ustrd>{_x(r['purpose'])}</Ustrd></RmtInf></TxDtls>"
            f"</NtryDtls><AddtlNtryInf>{'GUTSCHRIFT' if credit else 'LASTSCHRIFT'}</AddtlNtryInf></Ntry>")
        if len(_entries) >= _MAX_ENTRIES:
            _entries.clear()
        _entries[key] = xml
    return xml


def camt052(acc: Account, rows: list[dict], *, closing: Decimal | None, page_no: int,
            status: str = "BOOK") -> bytes:
    entries = [_entry(r, status) for r in rows]
    balance = ""
    if closing is not None:
        balance = (f"<Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">{abs(closing):.2f}</Amt>"
                   f"<CdtDbtInd>{'CRDT' if closing >= 0 else 'DBIT'}</CdtDbtInd><Dt><Dt>{date.today():%Y-%m-%d}"
                   f"</Dt></Dt></Bal>")
    xml = (f"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:"
           f"camt.052.001.08\"><BkToCstmrAcctRpt><GrpHdr><MsgId>TB-{acc.number}-{page_no}</MsgId><CreDtTm>"
           f"{date.today():%Y-%m-%d}T08:00:00</CreDtTm></GrpHdr><Rpt><Id>TB-{acc.number}-{page_no}</Id>"
           f"<Acct><Id><IBAN>{acc.iban}</IBAN></Id><Ccy>EUR</Ccy></Acct>{balance}{''.join(entries)}</Rpt>"
           f"</BkToCstmrAcctRpt></Document>")
    return xml.encode("utf-8")


def mt940(acc: Account, rows: list[dict], page_no: int) -> bytes:
    lines = [":20:STARTUMS", f":25:{BLZ}/{acc.number}", f":28C:{page_no}/1",
             f":60F:C{date.today():%y%m%d}EUR0,00"]
    total = Decimal(0)
    for r in rows:
        amount = r["amount"]
        total += amount
        mark = "C" if amount > 0 else "D"
        lines.append(f":61:{r['date']:%y%m%d}{r['date']:%m%d}{mark}{_mt_amount(amount)}NTRFNONREF//{r['ref']}")
        name = r["name"].replace("ü", "ue")
        lines.append(f":86:166?00GUTSCHRIFT?20{r['purpose'][:27]}?30{BLZ}?31{r['iban']}?32{name[:27]}")
    mark = "C" if total >= 0 else "D"
    lines.append(f":62F:{mark}{date.today():%y%m%d}EUR{_mt_amount(total)}")
    return ("\r\n".join(lines) + "\r\n-").encode("iso-8859-1")


def _mt_amount(value: Decimal) -> str:
    return f"{abs(value):.2f}".replace(".", ",")


def _pain_creditor_iban(pain: bytes) -> str:
    match = re.search(rb"<CdtrAcct>\s*<Id>\s*<IBAN>([A-Z0-9]+)</IBAN>", pain)
    return match.group(1).decode() if match else ""


def _pain002(result: str, close_name: str | None, notice: str | None) -> bytes:
    group = "RCVC" if result == "RCVC" else "RVCM"
    name = f"<OrgnlTxRef><Cdtr><Pty><Nm>{_x(close_name)}</Nm></Pty></Cdtr></OrgnlTxRef>" if close_name else ""
    reason = f"<StsRsnInf><AddtlInf>{_x(notice)}</AddtlInf></StsRsnInf>" if notice else ""
    return (f"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns=\"{PAIN002}\"><CstmrPmtStsRpt><GrpHdr>"
            f"<MsgId>VOP</MsgId><CreDtTm>{date.today():%Y-%m-%d}T08:00:00</CreDtTm></GrpHdr><OrgnlGrpInfAndSts>"
            f"<OrgnlMsgId>ZV</OrgnlMsgId><OrgnlMsgNmId>pain.001</OrgnlMsgNmId><GrpSts>{group}</GrpSts>"
            f"</OrgnlGrpInfAndSts><OrgnlPmtInfAndSts><OrgnlPmtInfId>1</OrgnlPmtInfId><TxInfAndSts>"
            f"<TxSts>{result}</TxSts>{reason}{name}</TxInfAndSts></OrgnlPmtInfAndSts></CstmrPmtStsRpt>"
            f"</Document>").encode("utf-8")
