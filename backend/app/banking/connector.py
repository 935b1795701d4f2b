"""The one interface between bank jobs and bank protocols (FinTS, PayPal).

How a job drives a connector
----------------------------
The job manager owns the threads. A job builds a connector with
`connector_for(ConnectionInfo.from_model(bank), secret)` (the secret is the
decrypted PIN or client secret, passed in memory only and never stored by the
connector) and then, synchronously inside its worker thread, runs operations
one after the other on that same connector object:

    op = connector.open_session()      # dialog start, may ask for a login TAN
    step = op.start()
    while not isinstance(step, (Done, Failed, Cancelled)):
        if isinstance(step, TanRequired):
            if step.decoupled:
                time.sleep(step.poll_after)   # or wait on the job's cancel event
                step = op.poll()
            else:
                step = op.submit_tan(wait_for_user_tan())
        elif isinstance(step, PayeeConfirmationRequired):
            step = op.confirm_payee(wait_for_user_answer())
    ...
    op = connector.bookings(account, date_from, date_to)   # same open dialog
    ...
    connector.close()                  # always, also after a failure

`cancel()` may be called instead of any answer; it ends the operation (and the
bank dialog where the bank still listens) and returns `Cancelled`.

Every operation is a resumable step machine: each call returns the next
`StepResult`. An operation keeps its protocol state on the connector, so a job
must keep the same connector object for its whole life and must not run two
operations of one connector at the same time. Connectors never touch the web
request's database session; what they persist (e.g. FinTS system id and
bank parameters) they store through their own short transactions.

Protocol entries (`ts`, `step`, `detail`) are collected on
`connector.protocol`; they never contain a PIN or TAN (the protocol also
masks any registered secret that would slip into a text).
"""

from __future__ import annotations

import importlib
import re
import threading
from abc import ABC, abstractmethod
from dataclasses import dataclass
from datetime import date, datetime
from decimal import Decimal
from enum import Enum
from typing import Any, Generic, Literal, TypeVar, Union

T = TypeVar("T")

TanKind = Literal["login_tan", "order_tan"]


# --- step results ------------------------------------------------------------------

@dataclass(frozen=True)
class TanRequired:
    """The bank wants a TAN (typed) or an approval in its app (decoupled)."""

    challenge: str
    decoupled: bool
    kind: TanKind
    # decoupled: seconds to wait before the next `poll()`
    poll_after: float = 0.0
    # name of the TAN method as the bank calls it (e.g. "SecureGo plus")
    method_name: str | None = None
    # optional machine-readable challenge data (HHD flicker code or photo image)
    challenge_data: bytes | None = None
    challenge_mime: str | None = None
    # chipTAN manual: the start code the user types into the TAN generator
    start_code: str | None = None
    # the bank wants a TAN medium named: the user's media; the answer is the number (1, 2, …) of one
    media: tuple[str, ...] = ()


@dataclass(frozen=True)
class PayeeConfirmationRequired:
    """The bank's verification of payee did not match exactly; the user decides."""

    # RCVC (match), RVMC (close match), RVNM (no match), RVNA (not possible), PDNG (pending)
    result: str
    close_match_name: str | None
    explanation: str | None
    recipient_iban: str | None = None


@dataclass(frozen=True)
class Done(Generic[T]):
    value: T


@dataclass(frozen=True)
class Failed:
    message_de: str
    code: str  # a BankErrorCode's value or the bank's own four-digit code, e.g. "9800"

    def __post_init__(self) -> None:
        # stored and sent as the plain text value
        object.__setattr__(self, "code", str(self.code))


@dataclass(frozen=True)
class Cancelled:
    message_de: str = "Vorgang abgebrochen."


StepResult = Union[TanRequired, PayeeConfirmationRequired, Done[Any], Failed, Cancelled]


# --- protocol ---------------------------------------------------------------------

@dataclass(frozen=True)
class ProtocolEntry:
    ts: str  # ISO 8601, local time without zone: YYYY-MM-DDTHH:MM:SS
    step: str
    detail: str

    def as_dict(self) -> dict[str, str]:
        return {"ts": self.ts, "step": self.step, "detail": self.detail}


class Protocol:
    """A job's step list. Thread-safe; secrets registered with `mask` are
    replaced by asterisks wherever they stand as a word of their own in a text
    added afterwards (a safety net: callers never put secrets in on purpose)."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._entries: list[ProtocolEntry] = []
        self._patterns: dict[str, re.Pattern[str]] = {}

    def mask(self, secret: str | None) -> None:
        if secret and len(secret) >= 3:
            with self._lock:
                self._patterns[secret] = re.compile(r"(?<![0-9A-Za-z])" + re.escape(secret) + r"(?![0-9A-Za-z])")

    def add(self, step: str, detail: str = "") -> ProtocolEntry:
        with self._lock:
            for pattern in self._patterns.values():
                step = pattern.sub("***", step)
                detail = pattern.sub("***", detail)
            entry = ProtocolEntry(datetime.now().replace(microsecond=0).isoformat(), step, detail)
            self._entries.append(entry)
            return entry

    @property
    def entries(self) -> list[ProtocolEntry]:
        with self._lock:
            return list(self._entries)

    def as_list(self) -> list[dict[str, str]]:
        return [e.as_dict() for e in self.entries]


# --- value types --------------------------------------------------------------------

@dataclass(frozen=True)
class ConnectionInfo:
    """What a connector needs of a bank connection; a plain copy, so the worker
    thread never touches an ORM object of another session."""

    id: int
    kind: str  # fints | paypal
    name: str
    blz: str | None
    url: str | None
    login: str | None
    tan_method: str | None
    connector_kind: str | None  # python | php (FinTS dialect); None means python

    @classmethod
    def from_model(cls, bank: Any) -> ConnectionInfo:
        return cls(id=bank.id, kind=bank.kind, name=bank.name, blz=bank.blz, url=bank.fints_url,
                   login=bank.login, tan_method=bank.tan_method, connector_kind=bank.connector_kind)


@dataclass(frozen=True)
class BankAccount:
    """A SEPA account the bank offers on this connection."""

    iban: str
    bic: str | None = None
    account_number: str | None = None
    subaccount: str | None = None
    blz: str | None = None
    currency: str = "EUR"
    owner_name: str | None = None
    product_name: str | None = None


@dataclass(frozen=True)
class Balance:
    iban: str
    amount: Decimal  # signed booked balance
    currency: str
    date: date
    available: Decimal | None = None
    pending: Decimal | None = None


@dataclass(frozen=True)
class Booking:
    """One booking; the field names are those of the transaction rows."""

    booking_date: date
    value_date: date | None
    amount: Decimal  # signed: positive is money received
    currency: str = "EUR"
    counterparty: str | None = None
    counterparty_iban: str | None = None
    purpose: str | None = None
    end_to_end_id: str | None = None
    mandate_id: str | None = None
    bank_reference: str | None = None
    booking_text: str | None = None
    booked: bool = True  # False for pending entries


@dataclass(frozen=True)
class Statement:
    """Bookings of one account for a date range, with the closing balance
    when the bank's statement carried one."""

    iban: str
    bookings: list[Booking]
    closing_balance: Decimal | None = None
    closing_date: date | None = None
    source_format: str = ""  # e.g. camt.052.001.08, mt940, paypal
    # set when the bank stopped answering after some pages: why, in German;
    # the bookings of the pages received are kept, the next fetch continues
    interrupted: str | None = None


@dataclass(frozen=True)
class ElectronicStatement:
    """One of the bank's official statements of an account (a PDF, or a statement
    file in the format the bank announces, e.g. camt.053 or MT940)."""

    iban: str
    kind: str  # pdf | camt | mt940 | other, as read from the content
    content: bytes
    year: int | None = None
    number: int | None = None
    period_from: date | None = None
    period_to: date | None = None
    created_on: date | None = None
    # the bank's receipt code: the bank wants the receipt acknowledged with it
    receipt_code: bytes | None = None


@dataclass(frozen=True)
class TransferOrder:
    debtor: BankAccount
    debtor_name: str
    recipient_name: str
    recipient_iban: str
    amount: Decimal  # positive
    purpose: str = ""
    recipient_bic: str | None = None
    end_to_end_id: str | None = None
    execution_date: date | None = None  # None: immediate


@dataclass(frozen=True)
class TransferReceipt:
    order_id: str | None  # the bank's id for dated orders
    bank_message: str | None = None
    vop_result: str | None = None


@dataclass(frozen=True)
class StandingOrder:
    debtor: BankAccount
    debtor_name: str
    recipient_name: str
    recipient_iban: str
    amount: Decimal
    purpose: str
    first_date: date
    period: Literal["M", "W"] = "M"
    interval: int = 1  # every n months or weeks
    execution_day: int = 1  # day of month (1-30, 99 = last) or weekday (1-7)
    last_date: date | None = None
    recipient_bic: str | None = None
    order_id: str | None = None  # the bank's id; None before creation
    next_date: date | None = None
    can_change: bool = True
    can_delete: bool = True


# --- errors ---------------------------------------------------------------------------

class BankErrorCode(str, Enum):
    """Why bank work failed. The values are stored with jobs and payment records
    and the page maps them to German headings, so they never change.

    Each code states what it means for a payment order and for the connection:
    `refuses_order`  the order was certainly not executed (the bank refused it,
                     or the job stopped before the order was sent);
    `blocks_retry`   the bank refused the credentials: nothing is sent with them
                     again, not even by the next automatic sync, until the user
                     changed them (a bank's lock counter must not run up);
    `ends_dialog`    the connection broke or the bank closed the dialog: a further
                     operation in the same job cannot succeed.
    """

    refuses_order: bool
    blocks_retry: bool
    ends_dialog: bool

    def __new__(cls, value: str, refuses_order: bool, blocks_retry: bool = False,
                ends_dialog: bool = False) -> BankErrorCode:
        member = str.__new__(cls, value)
        member._value_ = value
        member.refuses_order = refuses_order
        member.blocks_retry = blocks_retry
        member.ends_dialog = ends_dialog
        return member

    def __str__(self) -> str:
        return self.value

    #                                                refuses  blocks  ends
    # credentials and access
    WRONG_PIN = ("wrong_pin",                        True,    True)
    LOCKED = ("locked",                              True,    True)
    INVALID_CLIENT = ("invalid_client",              True,    True)
    WRONG_TAN = ("wrong_tan",                        True)
    TAN_METHOD = ("tan_method",                      True)
    PRODUCT_UNREGISTERED = ("product_unregistered",  True,    False,  True)
    PRODUCT_MISSING = ("product_missing",            True)
    BLZ_MISSING = ("blz_missing",                    True)
    LOGIN_MISSING = ("login_missing",                True)
    PIN_MISSING = ("pin_missing",                    True)
    # the bank's address and the way there
    URL_MISSING = ("url_missing",                    True)
    URL_INVALID = ("url_invalid",                    True)
    URL_INSECURE = ("url_insecure",                  True)
    UNREACHABLE = ("unreachable",                    True,    False,  True)
    TLS = ("tls",                                    True,    False,  True)
    REDIRECT = ("redirect",                          False,   False,  True)
    HTTP_STATUS = ("http_status",                    False,   False,  True)
    # an answer went missing or could not be read: the order may be at the bank
    TIMEOUT = ("timeout",                            False,   False,  True)
    CONNECTION_LOST = ("connection_lost",            False,   False,  True)
    INCOMPLETE_REPLY = ("incomplete_reply",          False,   False,  True)
    BAD_REPLY = ("bad_reply",                        False,   False,  True)
    REPLY_TOO_LARGE = ("reply_too_large",            False,   False,  True)
    DIALOG_ABORTED = ("dialog_aborted",              True,    False,  True)
    NO_SESSION = ("no_session",                      False,   False,  True)
    TAN_TIMEOUT = ("tan_timeout",                    False)
    UNCONFIRMED = ("unconfirmed",                    False)
    TOO_MANY_PAGES = ("too_many_pages",              False)
    BAD_STATEMENT = ("bad_statement",                False)
    BAD_AMOUNT = ("bad_amount",                      False)
    RATE_LIMITED = ("rate_limited",                  False)
    BAD_TOKEN = ("bad_token",                        False)
    TOO_LARGE = ("too_large",                        False)
    # the order itself
    UNSUPPORTED = ("unsupported",                    True)
    REFUSED = ("refused",                            True)
    LEAD_TIME = ("lead_time",                        True)
    INVALID_ORDER = ("invalid_order",                True)
    VOP_MISSING = ("vop_missing",                    False)
    VOP_TIMEOUT = ("vop_timeout",                    False)
    # how an order job ended when no answer of the bank decides it
    STATUS_UNKNOWN = ("status_unknown",              False)
    INTERRUPTED = ("interrupted",                    True)   # the program ended before the order left
    CANCELLED = ("cancelled",                        False)
    TAN_EXPIRED = ("tan_expired",                    False)
    # the step machine was driven wrongly; nothing was sent in that step
    ALREADY_STARTED = ("already_started",            False)
    FINISHED = ("finished",                          False)
    UNEXPECTED_TAN = ("unexpected_tan",              False)
    UNEXPECTED_POLL = ("unexpected_poll",            False)
    UNEXPECTED_CONFIRM = ("unexpected_confirm",      False)
    UNEXPECTED_STEP = ("unexpected_step",            False)
    UNKNOWN_KIND = ("unknown_kind",                  True)
    INTERNAL = ("internal",                          False)

    @classmethod
    def of(cls, code: str | None) -> BankErrorCode | None:
        """The member for a stored or reported code; None for the bank's own codes."""
        try:
            return cls(code)
        except ValueError:
            return None


def is_bank_refusal(code: str | None) -> bool:
    """The bank refused with its own error code (9xxx)."""
    return code is not None and len(code) == 4 and code.isdigit() and code.startswith("9")


def refuses_order(code: str | None) -> bool:
    """The failure leaves no doubt that an order was not executed."""
    member = BankErrorCode.of(code)
    return member.refuses_order if member is not None else is_bank_refusal(code)


def blocks_retry(code: str | None) -> bool:
    """Nothing may be sent again with these credentials, not even automatically."""
    member = BankErrorCode.of(code)
    return member is not None and member.blocks_retry


def ends_dialog(code: str | None) -> bool:
    """The connection broke or the bank closed the dialog."""
    member = BankErrorCode.of(code)
    return member is not None and member.ends_dialog


def connection_unusable(code: str | None) -> bool:
    """No further operation of this job can succeed on the connection."""
    return blocks_retry(code) or ends_dialog(code)


class BankError(Exception):
    """A failure with a German message for the user and a stable code."""

    def __init__(self, message_de: str, code: BankErrorCode | str) -> None:
        super().__init__(message_de)
        self.message_de = message_de
        self.code = str(code)  # the plain value: it is stored and sent as text

    def as_step(self) -> Failed:
        return Failed(self.message_de, self.code)


# --- operation and connector ------------------------------------------------------------

class BankOperation(ABC):
    """A resumable step machine for one bank operation."""

    @abstractmethod
    def start(self) -> StepResult: ...

    def submit_tan(self, tan: str) -> StepResult:
        return Failed("In diesem Schritt wird keine TAN erwartet.", BankErrorCode.UNEXPECTED_TAN)

    def poll(self) -> StepResult:
        return Failed("In diesem Schritt wird keine Freigabe erwartet.", BankErrorCode.UNEXPECTED_POLL)

    def confirm_payee(self, proceed: bool) -> StepResult:
        return Failed("In diesem Schritt ist keine Empfänger-Bestätigung offen.", BankErrorCode.UNEXPECTED_CONFIRM)

    @abstractmethod
    def cancel(self) -> StepResult: ...

    @property
    @abstractmethod
    def protocol(self) -> Protocol: ...


class BankConnector(ABC):
    """One bank connection for the length of one job."""

    def __init__(self, connection: ConnectionInfo, protocol: Protocol | None = None) -> None:
        self.connection = connection
        self.protocol = protocol or Protocol()
        # the bank's warnings and notes for the user seen in this job (German, one line each)
        self.hints: list[str] = []

    # every method returns a fresh operation; call `start()` on it

    @abstractmethod
    def open_session(self) -> BankOperation:
        """Logs in (strong authentication where the bank wants it); Done(None)."""

    @abstractmethod
    def accounts(self) -> BankOperation:
        """Done(list[BankAccount])."""

    @abstractmethod
    def balances(self, accounts: list[BankAccount]) -> BankOperation:
        """Done(list[Balance]): the balances the bank gave; an account it
        gave none for is missing from the list (never a failure)."""

    @abstractmethod
    def bookings(self, account: BankAccount, date_from: date, date_to: date) -> BankOperation:
        """Done(Statement)."""

    def electronic_statements(self, account: BankAccount, have: set[tuple[str, int, int]]) -> BankOperation:
        """The bank's statements of the account not yet in `have` (kind, year, number);
        Done(list[ElectronicStatement]). Connectors of banks without statements
        answer an empty list."""
        return Finished(self.protocol, [])

    def acknowledge_statements(self, receipt_codes: list[bytes]) -> BankOperation:
        """Tells the bank these statements arrived (and are kept); Done(number sent)."""
        return Finished(self.protocol, 0)

    def transfer(self, order: TransferOrder) -> BankOperation:
        """Immediate or dated SEPA transfer; Done(TransferReceipt)."""
        return UnsupportedOperation(self.protocol, "Überweisungen")

    def standing_orders(self, account: BankAccount) -> BankOperation:
        """Done(list[StandingOrder])."""
        return UnsupportedOperation(self.protocol, "Daueraufträge")

    def create_standing_order(self, order: StandingOrder) -> BankOperation:
        """Done(StandingOrder) with the bank's order id."""
        return UnsupportedOperation(self.protocol, "Daueraufträge")

    def change_standing_order(self, order: StandingOrder) -> BankOperation:
        """Done(StandingOrder); `order.order_id` names the order to change."""
        return UnsupportedOperation(self.protocol, "Daueraufträge")

    def delete_standing_order(self, order: StandingOrder) -> BankOperation:
        """Done(None)."""
        return UnsupportedOperation(self.protocol, "Daueraufträge")

    @abstractmethod
    def close(self) -> None:
        """Ends the bank dialog if one is open. Never raises."""


class Finished(BankOperation):
    """An operation with nothing to ask the bank: it is done at its start."""

    def __init__(self, protocol: Protocol, value: Any) -> None:
        self._protocol = protocol
        self._value = value

    def start(self) -> StepResult:
        return Done(self._value)

    def cancel(self) -> StepResult:
        return Cancelled()

    @property
    def protocol(self) -> Protocol:
        return self._protocol


class UnsupportedOperation(BankOperation):
    def __init__(self, protocol: Protocol, what: str) -> None:
        self._protocol = protocol
        self._what = what

    def start(self) -> StepResult:
        message = f"{self._what} sind über diesen Zugang nicht möglich."
        self._protocol.add("✗ Nicht unterstützt", message)
        return Failed(message, BankErrorCode.UNSUPPORTED)

    def cancel(self) -> StepResult:
        return Cancelled()

    @property
    def protocol(self) -> Protocol:
        return self._protocol


# --- factory ------------------------------------------------------------------------------

# kind -> "module:Class"; imported on first use so the service starts without
# loading protocol libraries
_CONNECTORS = {
    "fints": "app.banking.fints.connector:FintsConnector",
    "paypal": "app.banking.paypal.connector:PayPalConnector",
}


def connector_for(connection: ConnectionInfo, secret: str, *,
                  protocol: Protocol | None = None, **options: Any) -> BankConnector:
    """Builds the connector for a connection. `secret` (PIN or client secret)
    stays in memory only. Raises BankError for an unknown kind."""
    target = _CONNECTORS.get(connection.kind)
    if target is None:
        raise BankError(f"Unbekannte Art des Bank-Zugangs: {connection.kind}", BankErrorCode.UNKNOWN_KIND)
    module_name, _, class_name = target.partition(":")
    cls = getattr(importlib.import_module(module_name), class_name)
    protocol = protocol or Protocol()
    protocol.mask(secret)
    return cls(connection, secret, protocol=protocol, **options)
