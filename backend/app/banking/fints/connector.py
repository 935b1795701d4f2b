"""FinTS 3.0 PIN/TAN connector.

Built on python-fints: its segment classes, message framing, security
envelope and BPD/UPD bookkeeping are used as they are (through a client
subclass); the dialog steps are driven here, so that every step can stop for
a TAN, an app approval or a payee confirmation and resume later in the same
worker thread with the same client object.

Each operation body is a generator: it yields `TanRequired` or
`PayeeConfirmationRequired` and receives the user's answer as
`("tan", text)`, `("poll", None)` or `("confirm", bool)`; its return value
becomes `Done(value)`, a raised `BankError` becomes `Failed`.

Tolerance: what the bank reports about itself is read as it comes. A refusal
of one segment (a 9xxx answer to it while the dialog stays open) ends only
that operation; the dialog stays usable for the next one. Balances never fail
(an account without HISAL is left out), accounts come from the UPD when the
bank has no HKSPA, statements fall back to MT940, and the bank's 3xxx notes
are collected in `hints`.

Dialect: `connector_kind` "php" puts the payee verification request (HKVPP)
after the order and its HKTAN, "python" (default) before the order; some
banks accept only one of the two.
"""

from __future__ import annotations

import logging
import time
from collections.abc import Callable, Generator
from datetime import date, timedelta
from decimal import Decimal
from typing import Any

from app.banking.connector import (
    BankErrorCode,
    Balance,
    BankAccount,
    BankConnector,
    BankError,
    BankOperation,
    Cancelled,
    ConnectionInfo,
    Done,
    Failed,
    PayeeConfirmationRequired,
    Protocol,
    StandingOrder,
    StepResult,
    TanRequired,
    TransferOrder,
    TransferReceipt,
    blocks_retry,
    connection_unusable,
    ends_dialog,
    is_bank_refusal,
)
from app.banking.fints import e_statements
from app.banking.fints import pain as painlib
from app.banking.fints import tan_media
from app.banking.fints.account_list import from_hispa, from_upd
from app.banking.fints.challenge import read_challenge
from app.banking.fints.errors import Reply, error_for, hints_of, replies_of
from app.banking.fints.settings import FintsSettings, load_fints_settings
from app.banking.fints.state import StateStore, StoredState
from app.banking.fints.statements import from_camt, from_mt940
from app.banking.fints.transport import FintsTransport, LockedConnection
from app.core.money import german_amount

logger = logging.getLogger(__name__)

Body = Generator[Any, Any, Any]

_DEFAULT_POLL_FIRST = 2
_DEFAULT_POLL_NEXT = 2
_DEFAULT_POLL_MAX = 150
_VOP_MAX_POLLS = 30


def _fints():
    """python-fints pieces, imported on first use (the service starts without them)."""
    from fints import client as fclient
    from fints import formals, segments
    from fints.segments import auth, dialog, saldo, statement

    from app.banking.fints import segments as ours  # noqa: F401 - registers our segments with the parser

    return fclient, formals, segments, auth, dialog, saldo, statement


def _client_class():
    fclient, *_ = _fints()

    class FintsClient(fclient.FinTS3PinTanClient):
        """The library's client with our connection; response codes are judged
        by the connector, the client only records the allowed TAN methods."""

        def _process_response(self, dialog, segment, response):
            if response.code == "3920":
                self.allowed_security_functions = list(response.parameters)

        def _log_response(self, segment, response):
            pass

    return FintsClient


class _Cancel(Exception):
    pass


class FintsOperation(BankOperation):
    def __init__(self, connector: FintsConnector, name: str, body: Callable[[], Body]) -> None:
        self._connector = connector
        self._name = name
        self._body = body
        self._gen: Body | None = None
        self._waiting: str | None = None  # "tan", "poll" or "confirm"
        self._finished = False

    @property
    def protocol(self) -> Protocol:
        return self._connector.protocol

    def start(self) -> StepResult:
        if self._gen is not None:
            return Failed("Der Vorgang läuft bereits.", BankErrorCode.ALREADY_STARTED)
        self._gen = self._body()
        return self._advance(lambda: next(self._gen))

    def submit_tan(self, tan: str) -> StepResult:
        if self._waiting != "tan":
            return super().submit_tan(tan)
        tan = (tan or "").strip()
        self.protocol.mask(tan)
        return self._advance(lambda: self._gen.send(("tan", tan)))

    def poll(self) -> StepResult:
        if self._waiting != "poll":
            return super().poll()
        return self._advance(lambda: self._gen.send(("poll", None)))

    def confirm_payee(self, proceed: bool) -> StepResult:
        if self._waiting != "confirm":
            return super().confirm_payee(proceed)
        return self._advance(lambda: self._gen.send(("confirm", bool(proceed))))

    def cancel(self) -> StepResult:
        if self._gen is not None and not self._finished:
            self._finished = True
            try:
                self._gen.close()
            except ValueError:  # called while a step runs in another thread; it ends with the dialog
                logger.warning("FinTS %s cancelled while a step was running", self._name)
            self._connector._end_dialog(after_failure=True)
        self.protocol.add("✗ Abgebrochen", f"{self._name} wurde abgebrochen.")
        return Cancelled()

    def _advance(self, step: Callable[[], Any]) -> StepResult:
        if self._finished:
            return Failed("Der Vorgang ist bereits beendet.", BankErrorCode.FINISHED)
        try:
            result = step()
        except StopIteration as stop:
            self._finished = True
            self._waiting = None
            return Done(stop.value)
        except _Cancel:
            self._finished = True
            self._connector._end_dialog(after_failure=True)
            self.protocol.add("✗ Abgebrochen", f"{self._name} wurde abgebrochen.")
            return Cancelled()
        except BankError as exc:
            self._finished = True
            if not _segment_refusal(exc):
                self._connector._after_failure(exc)
            self.protocol.add("✗ Fehler", exc.message_de)
            return exc.as_step()
        except Exception:
            self._finished = True
            logger.exception("FinTS %s failed unexpectedly", self._name)
            self._connector._after_failure(BankError("", BankErrorCode.INTERNAL))
            message = "Bei der Kommunikation mit der Bank ist ein unerwarteter Fehler aufgetreten."
            self.protocol.add("✗ Fehler", message)
            return Failed(message, BankErrorCode.INTERNAL)
        if isinstance(result, TanRequired):
            self._waiting = "poll" if result.decoupled else "tan"
        elif isinstance(result, PayeeConfirmationRequired):
            self._waiting = "confirm"
        return result


# the payee check's result codes (EPC VoP) in German; the code stays beside the words
_VOP_RESULTS = {
    "RCVC": "Name stimmt überein",
    "RVMC": "Name stimmt nahezu überein",
    "RVNM": "Name stimmt nicht überein",
    "RVNA": "Prüfung nicht möglich",
}


def _vop_result_line(result: str | None) -> str:
    if not result:
        return "Ergebnis: keine Angabe der Bank"
    meaning = _VOP_RESULTS.get(result)
    return f"Ergebnis: {meaning} ({result})" if meaning else f"Ergebnis: {result}"


class FintsConnector(BankConnector):
    def __init__(self, connection: ConnectionInfo, secret: str, *, protocol: Protocol | None = None,
                 settings: FintsSettings | None = None, state_store: StateStore | None = None,
                 sleep: Callable[[float], None] = time.sleep, today: Callable[[], date] = date.today) -> None:
        super().__init__(connection, protocol)
        self._pin = secret
        self.protocol.mask(secret)
        self._settings = settings or load_fints_settings()
        self._store = state_store or StateStore()
        self._sleep = sleep
        self._today = today
        self._client = None
        self._transport: FintsTransport | None = None
        self._dialog = None  # the open, authenticated dialog
        self._pin_refused = False
        self._refusal: BankError | None = None  # why the PIN is not sent again
        self._saved_versions: tuple[str | None, int, int, str | None, str | None] | None = None

    # --- public operations ------------------------------------------------------------

    def open_session(self) -> BankOperation:
        return FintsOperation(self, "Anmeldung", self._open_session)

    def accounts(self) -> BankOperation:
        return FintsOperation(self, "Kontenabruf", self._accounts)

    def balances(self, accounts: list[BankAccount]) -> BankOperation:
        return FintsOperation(self, "Saldenabruf", lambda: self._balances(accounts))

    def bookings(self, account: BankAccount, date_from: date, date_to: date) -> BankOperation:
        return FintsOperation(self, "Umsatzabruf", lambda: self._bookings(account, date_from, date_to))

    def electronic_statements(self, account: BankAccount, have: set[tuple[str, int, int]]) -> BankOperation:
        return FintsOperation(self, "Kontoauszugsabruf", lambda: e_statements.fetch(self, account, have))

    def acknowledge_statements(self, receipt_codes: list[bytes]) -> BankOperation:
        return FintsOperation(self, "Empfangsquittung", lambda: e_statements.acknowledge(self, receipt_codes))

    def transfer(self, order: TransferOrder) -> BankOperation:
        return FintsOperation(self, "Überweisung", lambda: self._transfer(order))

    def standing_orders(self, account: BankAccount) -> BankOperation:
        return FintsOperation(self, "Dauerauftragsabruf", lambda: self._standing_orders(account))

    def create_standing_order(self, order: StandingOrder) -> BankOperation:
        return FintsOperation(self, "Dauerauftrag anlegen", lambda: self._standing_order_change("create", order))

    def change_standing_order(self, order: StandingOrder) -> BankOperation:
        return FintsOperation(self, "Dauerauftrag ändern", lambda: self._standing_order_change("change", order))

    def delete_standing_order(self, order: StandingOrder) -> BankOperation:
        return FintsOperation(self, "Dauerauftrag löschen", lambda: self._standing_order_change("delete", order))

    def close(self) -> None:
        try:
            self._end_dialog(after_failure=False)
        finally:
            if self._transport is not None:
                self._transport.close()

    # --- client, state, sending -------------------------------------------------------------

    @property
    def dialect(self) -> str:
        return "php" if (self.connection.connector_kind or "python") == "php" else "python"

    def _ensure_client(self):
        if self._refusal is not None:
            raise BankError(self._refusal.message_de, self._refusal.code)
        if self._client is not None:
            return self._client
        info = self.connection
        product_id, product_version = self._settings.require_product(info.url)
        if not (info.blz or "").strip().isdigit() or len(info.blz.strip()) != 8:
            raise BankError("Für diesen Bank-Zugang fehlt eine gültige achtstellige BLZ.", BankErrorCode.BLZ_MISSING)
        if not (info.login or "").strip():
            raise BankError("Für diesen Bank-Zugang fehlt der Anmeldename.", BankErrorCode.LOGIN_MISSING)
        if not self._pin:
            raise BankError("Für diesen Bank-Zugang ist keine PIN hinterlegt.", BankErrorCode.PIN_MISSING)
        self._transport = FintsTransport(info.url or "", timeout=self._settings.timeout,
                                         ca_file=self._settings.ca_file)
        stored = None
        try:
            stored = self._store.load(info.id)
        except Exception:
            logger.exception("FinTS state of bank %s not readable; starting fresh", info.id)
        client = _client_class()(
            info.blz.strip(), info.login.strip(), self._pin, self._transport.url,
            product_id=product_id, product_version=product_version,
            from_data=stored.client_data if stored and stored.client_data else None,
        )
        client.connection = LockedConnection(self._transport)
        if stored and stored.tan_method:
            client.selected_security_function = stored.tan_method
        self._client = client
        self._saved_versions = self._versions()
        return client

    def _versions(self):
        c = self._client
        return (c.system_id, c.bpd_version, c.upd_version, c.selected_security_function, c.selected_tan_medium)

    def _save_state(self) -> None:
        c = self._client
        if c is None or self._versions() == self._saved_versions:
            return
        try:
            self._store.save(self.connection.id, StoredState(
                system_id=c.system_id, client_data=c.deconstruct(including_private=True),
                bpd_version=c.bpd_version or 0, upd_version=c.upd_version or 0,
                tan_method=c.selected_security_function))
            self._saved_versions = self._versions()
        except Exception:
            logger.exception("FinTS state of bank %s not saved", self.connection.id)

    def _send(self, dialog, *segments, dialog_open: bool = True) -> tuple[Any, list[Reply]]:
        msg = dialog.send(*[s for s in segments if s is not None], internal_send=True)
        replies = replies_of(msg)
        for r in replies:
            level = logging.WARNING if r.code.startswith("9") else logging.INFO
            logger.log(level, "FinTS bank %s answer %s %s", self.connection.id, r.code, r.text)
        self._note_hints(replies)
        _log_unread_segments(msg)
        error = error_for(replies, dialog_open=dialog_open)
        if error is not None:
            if blocks_retry(error.code):
                self._pin_refused = True
                self._refusal = error
                if self._client is not None and self._client.pin is not None:
                    self._client.pin.block()
            raise error
        return msg, replies

    def _note_hints(self, replies: list[Reply]) -> None:
        for hint in hints_of(replies):
            if hint not in self.hints:
                self.hints.append(hint)
                self.protocol.add("ℹ Hinweis der Bank", hint)

    def _new_dialog(self):
        dialog = self._client._new_dialog()
        dialog.open = True  # the first send opens it at the bank
        dialog.need_init = False
        dialog.lazy_init = False
        return dialog

    def _identification(self, *, sync: bool):
        _, formals, _, auth, *_ = _fints()
        c = self._client
        hkidn = auth.HKIDN2(c.bank_identifier, c.customer_id, "0" if sync else c.system_id,
                            formals.SystemIDStatus.ID_NECESSARY)
        hkvvb = auth.HKVVB3(c.bpd_version, c.upd_version, formals.Language2.DE, c.product_name,
                            c.product_version)
        return hkidn, hkvvb

    def _end_dialog(self, *, after_failure: bool) -> None:
        dialog, self._dialog = self._dialog, None
        if dialog is not None and not self._pin_refused:
            try:
                _, _, _, _, dlg, *_ = _fints()
                dialog.send(dlg.HKEND1(dialog.dialog_id), internal_send=True)
                self.protocol.add("Dialogende", "Dialog mit der Bank beendet.")
            except Exception as exc:  # the bank may be gone already
                logger.info("FinTS dialog end not acknowledged: %s", getattr(exc, "code", type(exc).__name__))
        if not after_failure or self._client is not None:
            self._save_state()

    def _after_failure(self, error: BankError) -> None:
        if connection_unusable(error.code):
            self._dialog = None
        self._end_dialog(after_failure=True)

    def _require_dialog(self):
        if self._dialog is None:
            raise BankError("Es besteht keine Verbindung zur Bank (Anmeldung fehlt).", BankErrorCode.NO_SESSION)
        return self._dialog

    # --- TAN handling ----------------------------------------------------------------------

    def _mechanism(self):
        c = self._client
        return c.get_tan_mechanisms().get(c.get_current_tan_mechanism())

    def _choose_tan_method(self) -> None:
        c = self._client
        mechanisms = c.get_tan_mechanisms()
        wanted = (self.connection.tan_method or "").strip()
        if wanted:
            if wanted == "999" or wanted in mechanisms:
                c.selected_security_function = wanted
                return
            offered = ", ".join(f"{k} ({getattr(v, 'name', '')})" for k, v in mechanisms.items()) or "keine"
            raise BankError(f"Das TAN-Verfahren {wanted} wird von der Bank für diesen Zugang nicht angeboten. "
                            f"Angeboten: {offered}.", BankErrorCode.TAN_METHOD)
        if c.selected_security_function in mechanisms:
            return
        for code in mechanisms:
            if code != "999":
                c.selected_security_function = code
                return
        c.selected_security_function = "999"

    def _tan_segment(self, command_seg, process: str, hitan=None):
        return self._client._get_tan_segment(command_seg, process, hitan)

    def _tan_loop(self, dialog, command_seg, first_msg, tan_seg, kind: str) -> Body:
        """Follows a TAN challenge to its end; returns the bank message that
        carries the order's answer."""
        decoupled = any(r.code == "3955" for r in first_msg.responses(tan_seg))
        needs_tan = decoupled or any(r.code == "0030" for r in first_msg.responses(tan_seg))
        if not needs_tan:
            return first_msg
        hitan = first_msg.find_segment_first("HITAN")
        if hitan is None or not hitan.task_reference:
            raise BankError("Die Bank verlangt eine TAN, hat aber keine Auftragsreferenz geschickt.", BankErrorCode.BAD_REPLY)
        mech = self._mechanism()
        name = getattr(mech, "name", None)
        challenge = (hitan.challenge or "").strip() or (
            "Bitte den Auftrag in der App der Bank freigeben." if decoupled else "Bitte die TAN eingeben.")
        challenge_data, challenge_mime = read_challenge(getattr(hitan, "challenge_hhduc", None))
        what = "Anmeldung" if kind == "login_tan" else "Auftrag"
        if decoupled:
            # at least a second between status queries, whatever the bank announces
            first = max(_param(mech, "wait_before_first_poll", _DEFAULT_POLL_FIRST), 1)
            following = max(_param(mech, "wait_before_next_poll", _DEFAULT_POLL_NEXT), 1)
            max_polls = _param(mech, "decoupled_max_poll_number", _DEFAULT_POLL_MAX) or _DEFAULT_POLL_MAX
            self.protocol.add("📱 Freigabe in der App nötig", f"{what}: {challenge}")
            polls = 0
            while True:
                yield TanRequired(challenge, True, kind, poll_after=float(first if polls == 0 else following),
                                  method_name=name)
                polls += 1
                try:
                    msg, replies = self._send(dialog, self._tan_segment(command_seg, "S", hitan))
                except BankError as exc:
                    if kind == "order_tan" and exc.code in (BankErrorCode.UNREACHABLE, BankErrorCode.TLS):
                        # the order is at the bank and an approval in the app executes it
                        raise BankError("Die Verbindung zur Bank ist während der Freigabe abgebrochen. "
                                        + exc.message_de, BankErrorCode.CONNECTION_LOST) from None
                    raise
                codes = {r.code for r in replies}
                if codes & {"3956", "3957"}:  # still pending / waiting for the push to be opened
                    if polls >= max_polls:
                        raise BankError("Die Freigabe in der App ist nicht rechtzeitig erfolgt. "
                                        "Bitte den Vorgang erneut starten.", BankErrorCode.TAN_TIMEOUT)
                    self.protocol.add("⏳ Warte auf Freigabe", f"Abfrage {polls}: noch nicht freigegeben.")
                    continue
                self.protocol.add("✓ Freigabe erteilt", f"{what} in der App freigegeben.")
                return msg
        self.protocol.add("🔐 TAN angefordert", f"{what}: {challenge}")
        while True:
            answer = yield TanRequired(challenge, False, kind, method_name=name, challenge_data=challenge_data,
                                       challenge_mime=challenge_mime)
            tan = answer[1] if answer and answer[0] == "tan" else ""
            if tan:
                break
        self._client._pending_tan = tan
        try:
            msg, _ = self._send(dialog, self._tan_segment(command_seg, "2", hitan))
        finally:
            self._client._pending_tan = None
        self.protocol.add("✓ TAN akzeptiert", f"{what} mit TAN bestätigt.")
        return msg

    def _order(self, segments: list, command_seg, kind: str = "order_tan") -> Body:
        """Sends an order (with HKTAN where the bank wants one) and follows the TAN."""
        dialog = self._require_dialog()
        tan_seg = None
        if self._client._need_twostep_tan_for_segment(command_seg):
            tan_seg = self._tan_segment(command_seg, "4")
        msg, _ = self._send(dialog, *segments, tan_seg)
        if tan_seg is None:
            return msg
        return (yield from self._tan_loop(dialog, command_seg, msg, tan_seg, kind))

    # --- session ---------------------------------------------------------------------------

    def _sync(self, with_media: bool = False) -> list[str]:
        """Fetches BPD, UPD and a customer system id in a dialog of its own; with
        `with_media` also the user's TAN media, whose names it answers."""
        _, formals, _, auth, dlg, *_ = _fints()
        c = self._client
        c.selected_security_function = "999"
        dialog = self._new_dialog()
        hkidn, hkvvb = self._identification(sync=True)
        msg, replies = self._send(dialog, hkidn, hkvvb, dlg.HKSYN3(formals.SynchronizationMode.NEW_SYSTEM_ID),
                                  tan_media.media_request(c) if with_media else None, dialog_open=False)
        try:
            dialog.send(dlg.HKEND1(dialog.dialog_id), internal_send=True)
        except Exception as exc:
            logger.info("FinTS sync dialog end not acknowledged: %s", getattr(exc, "code", type(exc).__name__))
        hisyn = msg.find_segment_first("HISYN")
        if hisyn is None or not hisyn.system_id:
            raise BankError("Die Bank hat keine Kundensystem-ID vergeben.", BankErrorCode.BAD_REPLY)
        c.system_id = hisyn.system_id
        self.protocol.add("Synchronisierung", f"Bankparameter Version {c.bpd_version}, "
                                              f"Nutzerparameter Version {c.upd_version} erhalten.")
        return tan_media.media_names(msg) if with_media else []

    def _choose_medium(self) -> Body:
        """Asks the bank for the user's TAN media and, when there are several, the
        user which one; the answer is the medium's number in the offered list."""
        c = self._client
        method = c.selected_security_function
        names = self._sync(with_media=True)
        c.selected_security_function = method
        if not names:
            self.protocol.add("TAN-Medium", "Die Bank nennt kein TAN-Medium; die Anmeldung geht ohne Namen weiter.")
            return None
        chosen = names[0]
        if len(names) > 1:
            self.protocol.add("🔐 TAN-Medium wählen", ", ".join(names))
            while True:
                answer = yield TanRequired("Die Bank möchte wissen, welches TAN-Medium du verwendest.", False,
                                           "login_tan", method_name=getattr(self._mechanism(), "name", None),
                                           media=tuple(names))
                pick = answer[1] if answer and answer[0] == "tan" else ""
                if pick.isdigit() and 1 <= int(pick) <= len(names):
                    chosen = names[int(pick) - 1]
                    break
        c.selected_tan_medium = chosen
        self.protocol.add("TAN-Medium", f"{chosen} wird verwendet.")
        return None

    def _open_session(self) -> Body:
        if self._dialog is not None:
            return None
        c = self._ensure_client()
        self.protocol.add("Verbinde mit Bank", f"{self.connection.name}: {self._transport.url}")
        if not c.bpd.segments or not c.system_id or c.system_id == "0" or not c.upd.segments:
            self._sync()
        self._choose_tan_method()
        if tan_media.medium_needed(c):
            yield from self._choose_medium()
        self._save_state()
        dialog = self._new_dialog()
        hkidn, hkvvb = self._identification(sync=False)
        tan_seg = None
        if c.selected_security_function != "999" and self._mechanism() is not None:
            tan_seg = self._tan_segment(hkidn, "4")
        msg, replies = self._send(dialog, hkidn, hkvvb, tan_seg, dialog_open=False)
        self._dialog = dialog
        self._save_state()  # new BPD/UPD versions arrive with the dialog start
        mech = self._mechanism()
        self.protocol.add("Dialog eröffnet", "TAN-Verfahren " + (
            f"{c.selected_security_function} ({mech.name})" if mech is not None else c.selected_security_function))
        if tan_seg is not None:
            if any(r.code == "3076" for r in replies):
                self.protocol.add("✓ Keine starke Authentifizierung nötig", "Bank meldet 3076.")
            else:
                yield from self._tan_loop(dialog, hkidn, msg, tan_seg, "login_tan")
        self.protocol.add("✓ Angemeldet", "Anmeldung bei der Bank abgeschlossen.")
        return None

    # --- accounts and balances ------------------------------------------------------------------

    def _upd_for(self, iban: str | None, number: str | None):
        for upd in self._client.upd.find_segments("HIUPD"):
            if iban and "".join(str(getattr(upd, "iban", None) or "").split()).upper() == iban:
                return upd
            info = getattr(upd, "account_information", None)
            if number and info is not None and info.account_number == number:
                return upd
        return None

    def _accounts(self) -> Body:
        from fints.segments.accounts import HKSPA1

        blz = (self.connection.blz or "").strip()
        found = None
        if self._client.bpd.find_segment_first("HISPAS") is None:
            self.protocol.add("Kontenliste", "Die Bank bietet keinen SEPA-Kontenabruf (HKSPA); "
                                             "die Konten stammen aus den Nutzerparametern.")
        else:
            seg = HKSPA1()
            try:
                msg = yield from self._order([seg], seg)
            except BankError as exc:
                if not _segment_refusal(exc):
                    raise
                self.protocol.add("Kontenliste", f"Kontenabruf abgelehnt ({exc.message_de}); "
                                                 "die Konten stammen aus den Nutzerparametern.")
            else:
                found = from_hispa(list(msg.find_segments("HISPA")), blz)
                if not found.accounts and not found.skipped:
                    found = None
                    self.protocol.add("Kontenliste", "Die Bank hat keine SEPA-Konten gemeldet; "
                                                     "die Konten stammen aus den Nutzerparametern.")
        if found is None:
            found = from_upd(list(self._client.upd.find_segments("HIUPD")), blz)
        for line in found.skipped:
            self.protocol.add("⚠ Konto übersprungen", line)
        accounts = [self._with_upd_details(a) for a in found.accounts]
        self.protocol.add("Konten abgerufen", "\n".join(f"{a.iban} {a.product_name or ''}".strip()
                                                        for a in accounts) or "keine SEPA-Konten")
        return accounts

    def _with_upd_details(self, account: BankAccount) -> BankAccount:
        """Owner, product and currency from the UPD where HISPA does not carry them."""
        try:
            upd = self._upd_for(account.iban, account.account_number)
        except Exception:  # an unparsable HIUPD has none of the fields
            upd = None
        if upd is None or account.product_name:
            return account
        owner = " ".join(x for x in (getattr(upd, "name_account_owner_1", None),
                                     getattr(upd, "name_account_owner_2", None)) if x) or None
        return _replace_account(account, owner_name=owner, currency=getattr(upd, "account_currency", None) or "EUR",
                                product_name=getattr(upd, "account_product_name", None))

    def _sepa(self, account: BankAccount):
        from fints.models import SEPAAccount

        return SEPAAccount(iban=account.iban, bic=account.bic or "", accountnumber=account.account_number or "",
                           subaccount=account.subaccount or "", blz=account.blz or self.connection.blz)

    def _balances(self, accounts: list[BankAccount]) -> Body:
        from fints.segments.saldo import HKSAL5, HKSAL6, HKSAL7

        try:
            hksal = self._client._find_highest_supported_command(HKSAL5, HKSAL6, HKSAL7)
        except Exception:
            self.protocol.add("Saldo", "Die Bank bietet keinen Saldenabruf (HKSAL) in einer lesbaren Version an.")
            return []
        out: list[Balance] = []
        for account in accounts:
            seg = hksal(account=hksal._fields["account"].type.from_sepa_account(self._sepa(account)),
                        all_accounts=False)
            try:
                msg = yield from self._order([seg], seg)
            except BankError as exc:
                if not _segment_refusal(exc):
                    raise
                self.protocol.add("Saldo", f"{account.iban}: Saldenabruf abgelehnt ({exc.message_de}).")
                continue
            balance = _balance_of(account, msg.find_segment_first("HISAL"))
            if balance is None:
                self.protocol.add("Saldo", f"{account.iban}: Die Bank hat keinen Saldo geliefert.")
                continue
            out.append(balance)
            self.protocol.add("Saldo", f"{account.iban}: {german_amount(balance.amount)} {balance.currency} "
                                       f"am {balance.date.strftime('%d.%m.%Y')}")
        return out

    # --- statements ------------------------------------------------------------------------------

    def _camt_allowed(self, account: BankAccount) -> list[str]:
        hicazs = self._client.bpd.find_segment_first("HICAZS")
        if hicazs is None:
            return []
        upd = self._upd_for(account.iban, account.account_number)
        if upd is not None and upd.allowed_transactions:
            names = {t.transaction for t in upd.allowed_transactions if t is not None}
            if names and "HKCAZ" not in names:
                return []
        return [m for m in hicazs.parameter.supported_camt_formats if m]

    def _bookings(self, account: BankAccount, date_from: date, date_to: date) -> Body:
        formats = self._camt_allowed(account)
        if formats:
            try:
                return (yield from self._fetch_pages(account, date_from, date_to, formats))
            except _CamtRefused as refused:
                self.protocol.add("Umsatzabruf", f"{account.iban}: camt abgelehnt ({refused.message}); "
                                                 f"Abruf als MT940.")
        return (yield from self._fetch_pages(account, date_from, date_to, []))

    def _statement_request(self, account: BankAccount, date_from: date, date_to: date, formats: list[str]):
        sepa = self._sepa(account)
        if formats:
            from fints.formals import SupportedMessageTypes
            from fints.segments.statement import HKCAZ1

            return lambda td: HKCAZ1(
                account=HKCAZ1._fields["account"].type.from_sepa_account(sepa),
                supported_camt_messages=SupportedMessageTypes(formats), all_accounts=False,
                date_start=date_from, date_end=date_to, touchdown_point=td)
        from fints.segments.statement import HKKAZ5, HKKAZ6, HKKAZ7

        try:
            hkkaz = self._client._find_highest_supported_command(HKKAZ5, HKKAZ6, HKKAZ7)
        except Exception:
            raise BankError("Die Bank bietet keinen Umsatzabruf an (weder camt noch MT940).",
                            BankErrorCode.UNSUPPORTED) from None
        return lambda td: hkkaz(
            account=hkkaz._fields["account"].type.from_sepa_account(sepa), all_accounts=False,
            date_start=date_from, date_end=date_to, touchdown_point=td)

    def _fetch_pages(self, account: BankAccount, date_from: date, date_to: date, formats: list[str]) -> Body:
        make = self._statement_request(account, date_from, date_to, formats)
        booked: list[bytes] = []
        pending: list[bytes] = []
        page = 0
        touchdown = None
        interrupted = None
        while True:
            page += 1
            seg = make(touchdown)
            try:
                msg = yield from self._order([seg], seg)
            except BankError as exc:
                if formats and page == 1 and _segment_refusal(exc):
                    raise _CamtRefused(exc.message_de) from None
                if page == 1 or not ends_dialog(exc.code):
                    raise
                # the pages received stay; the dialog is gone, the next fetch continues from them
                self._dialog = None
                interrupted = (f"Die Verbindung zur Bank brach nach {page - 1} Seite(n) ab ({exc.message_de}). "
                               f"Die erhaltenen Buchungen sind gespeichert, der nächste Abruf setzt dort fort.")
                self.protocol.add("⚠ Umsatzabruf unterbrochen", f"{account.iban}: {interrupted}")
                page -= 1
                break
            if formats:
                for hicaz in msg.find_segments("HICAZ"):
                    if hicaz.statement_booked is not None:
                        booked.extend(bytes(x) for x in hicaz.statement_booked.camt_statements if x)
                    if hicaz.statement_pending:
                        pending.append(bytes(hicaz.statement_pending))
            else:
                for hikaz in msg.find_segments("HIKAZ"):
                    if hikaz.statement_booked:
                        booked.append(bytes(hikaz.statement_booked))
                    if hikaz.statement_pending:
                        pending.append(bytes(hikaz.statement_pending))
            touchdown = next((r.parameters[0] for r in replies_of(msg) if r.code == "3040" and r.parameters),
                             None)
            if not touchdown:
                break
            if page > 10000:
                raise BankError("Die Bank liefert endlos weitere Seiten.", BankErrorCode.TOO_MANY_PAGES)
        statement = from_camt(account.iban, booked, pending) if formats else from_mt940(account.iban, booked,
                                                                                          pending)
        self.protocol.add("Umsätze abgerufen",
                          f"{account.iban}: {len(statement.bookings)} Buchungen auf {page} Seite(n), "
                          f"{date_from.strftime('%d.%m.%Y')}–{date_to.strftime('%d.%m.%Y')}, "
                          f"Format {statement.source_format}")
        return _replace_statement(statement, interrupted=interrupted) if interrupted else statement

    # --- payments ------------------------------------------------------------------------------------

    def _pain_version(self) -> str:
        hispas = self._client.bpd.find_segment_first("HISPAS")
        formats = list(getattr(hispas.parameter, "supported_sepa_formats", None) or []) if hispas else []
        return painlib.choose_version(formats)

    def _vop_format(self, seg) -> str | None:
        hivpps = self._client.bpd.find_segment_first("HIVPPS")
        if hivpps is None:
            return None
        param = hivpps.parameter
        mandatory = [str(x) for x in (param.payment_order_segment or []) if x]
        if seg.header.type not in mandatory:
            return None
        formats = str(param.supported_report_formats or "")
        return formats or "urn:iso:std:iso:20022:tech:xsd:pain.002.001.10"

    def _payment(self, seg, kind: str = "order_tan") -> Body:
        """Sends a payment order with payee verification where the bank requires it."""
        from fints.segments.auth import HKVPA1, HKVPP1, PSRD1

        dialog = self._require_dialog()
        vop_format = self._vop_format(seg)
        need_tan = self._client._need_twostep_tan_for_segment(seg)
        tan_seg = self._tan_segment(seg, "4") if need_tan else None
        if vop_format is None:
            msg, _ = self._send(dialog, seg, tan_seg)
            if tan_seg is None:
                return msg
            return (yield from self._tan_loop(dialog, seg, msg, tan_seg, kind))

        reports = PSRD1(psrd=[vop_format])
        hkvpp = HKVPP1(supported_reports=reports)
        order = [seg, tan_seg, hkvpp] if self.dialect == "php" else [hkvpp, seg, tan_seg]
        self.protocol.add("🔍 VoP angefragt", f"Empfängerprüfung ({'nach' if self.dialect == 'php' else 'vor'} "
                                            f"dem Auftrag gesendet).")
        msg, replies = self._send(dialog, *order)
        latest = replies
        hivpp = msg.find_segment_first("HIVPP")
        polls = 0
        while hivpp is not None and hivpp.polling_id and not _vop_has_result(hivpp):
            polls += 1
            if polls > _VOP_MAX_POLLS:
                raise BankError("Die Empfängerprüfung der Bank liefert kein Ergebnis.", BankErrorCode.VOP_TIMEOUT)
            touchdown = next((r.parameters[0] for r in latest if r.code == "3040" and r.parameters), None)
            wait = hivpp.wait_for_seconds if hivpp.wait_for_seconds is not None else 1
            self.protocol.add("🔍 VoP läuft", f"Ergebnis noch offen, neue Abfrage in {wait} s.")
            self._sleep(float(min(max(wait, 0), 10)))
            poll = HKVPP1(supported_reports=reports, polling_id=hivpp.polling_id, aufsetzpunkt=touchdown)
            msg, latest = self._send(dialog, poll)
            replies = replies + latest
            hivpp = msg.find_segment_first("HIVPP")
        if hivpp is None:
            raise BankError("Die Bank hat die Empfängerprüfung nicht beantwortet.", BankErrorCode.VOP_MISSING)
        result, close_name, explanation, iban = _vop_result(hivpp)
        codes = {r.code for r in replies}
        self.protocol.add("🔍 VoP-Ergebnis", "\n".join(x for x in (
            _vop_result_line(result), f"Abweichender Name: {close_name}" if close_name else "",
            explanation or "") if x))

        if "3091" in codes or (result == "RCVC" and "3945" not in codes):
            # no confirmation needed: the challenge (if any) came with this answer
            if tan_seg is None:
                return msg
            first = msg if any(True for _ in msg.responses(tan_seg)) else None
            if first is not None:
                return (yield from self._tan_loop(dialog, seg, first, tan_seg, kind))
            return msg
        if result != "RCVC":
            answer = yield PayeeConfirmationRequired(result or "RVNA", close_name, explanation, iban)
            if not (answer and answer[0] == "confirm" and answer[1]):
                self.protocol.add("VoP abgelehnt", "Auftrag nach der Empfängerprüfung nicht gesendet.")
                raise _Cancel()
            self.protocol.add("VoP bestätigt", "Auftrag trotz Abweichung freigegeben.")
        vop_id = hivpp.vop_id
        if not vop_id:
            raise BankError("Die Bank hat keine Kennung der Empfängerprüfung geliefert.", BankErrorCode.VOP_MISSING)
        tan_seg = self._tan_segment(seg, "4") if need_tan else None
        msg, _ = self._send(dialog, HKVPA1(vop_id=vop_id), seg, tan_seg)
        if tan_seg is None:
            return msg
        return (yield from self._tan_loop(dialog, seg, msg, tan_seg, kind))

    def _pain_for(self, debtor: BankAccount, debtor_name: str, recipient_name: str, recipient_iban: str,
                  recipient_bic: str | None, amount: Decimal, purpose: str, when: date,
                  end_to_end_id: str | None) -> tuple[str, bytes]:
        version = self._pain_version()
        xml = painlib.build_pain001(painlib.PainPayment(
            debtor_name=debtor_name, debtor_iban=debtor.iban, debtor_bic=debtor.bic, creditor_name=recipient_name,
            creditor_iban=recipient_iban.replace(" ", "").upper(), creditor_bic=recipient_bic,
            amount=Decimal(amount), purpose=purpose or "", execution_date=when, end_to_end_id=end_to_end_id),
            version)
        return version, xml

    def _lead_days(self, param_name: str) -> tuple[int, int] | None:
        seg = self._client.bpd.find_segment_first(param_name)
        if seg is None:
            return None
        p = seg.parameter
        return (int(getattr(p, "min_lead_days", None) or 0), int(getattr(p, "max_lead_days", None) or 9999))

    def _check_lead(self, when: date, bounds: tuple[int, int] | None, what: str) -> None:
        if bounds is None:
            return
        earliest = self._today() + timedelta(days=bounds[0])
        latest = self._today() + timedelta(days=bounds[1])
        if not earliest <= when <= latest:
            raise BankError(f"{what}: Das Ausführungsdatum muss zwischen dem {earliest.strftime('%d.%m.%Y')} "
                            f"und dem {latest.strftime('%d.%m.%Y')} liegen.", BankErrorCode.LEAD_TIME)

    def _kti(self, account: BankAccount):
        from fints.formals import KTI1

        return KTI1.from_sepa_account(self._sepa(account))

    def _transfer(self, order: TransferOrder) -> Body:
        from fints.segments.transfer import HKCCS1

        from app.banking.fints.segments import HKCSE1

        self._require_dialog()
        dated = order.execution_date is not None and order.execution_date > self._today()
        if dated:
            if self._client.bpd.find_segment_first("HICSES") is None:
                raise BankError("Die Bank bietet keine terminierten Überweisungen an.", BankErrorCode.UNSUPPORTED)
            self._check_lead(order.execution_date, self._lead_days("HICSES"), "Terminierte Überweisung")
        version, xml = self._pain_for(order.debtor, order.debtor_name, order.recipient_name, order.recipient_iban,
                                      order.recipient_bic, order.amount, order.purpose,
                                      order.execution_date if dated else painlib.UNDATED,
                                      order.end_to_end_id or painlib.new_end_to_end_id())
        cls = HKCSE1 if dated else HKCCS1
        seg = cls(account=self._kti(order.debtor), sepa_descriptor=painlib.descriptor(version),
                  sepa_pain_message=xml)
        self.protocol.add("📤 Überweisung", f"{german_amount(order.amount)} EUR an {order.recipient_name} ({order.recipient_iban})"
                                           f", {'Termin ' + order.execution_date.strftime('%d.%m.%Y') if dated else 'sofort'}"
                                           f", {version}")
        msg = yield from self._payment(seg)
        _require_confirmation(msg)
        hicse = msg.find_segment_first("HICSE")
        order_id = hicse.task_id if hicse is not None else None
        answers = replies_of(msg)
        bank_text = next((r.text for r in answers if r.code == "0020"), None) or next(
            (r.text for r in answers if r.code == "0010"), None)
        self.protocol.add("✓ Überweisung angenommen", bank_text or "Die Bank hat den Auftrag angenommen.")
        return TransferReceipt(order_id=order_id, bank_message=bank_text)

    # --- standing orders --------------------------------------------------------------------

    def _standing_orders(self, account: BankAccount) -> Body:
        from fints.formals import SupportedSEPAPainMessages1

        from app.banking.fints.segments import HKCDB1

        self._require_dialog()
        if self._client.bpd.find_segment_first("HICDBS") is None:
            raise BankError("Die Bank bietet keinen Abruf der Daueraufträge an.", BankErrorCode.UNSUPPORTED)
        descriptors = [painlib.descriptor(v) for v in painlib.WRITABLE]
        orders: list[StandingOrder] = []
        touchdown = None
        while True:
            seg = HKCDB1(account=self._kti(account),
                         supported_descriptors=SupportedSEPAPainMessages1(sepa_descriptors=descriptors),
                         touchdown_point=touchdown)
            msg = yield from self._order([seg], seg)
            for hicdb in msg.find_segments("HICDB"):
                orders.append(_standing_order_from(account, hicdb))
            touchdown = next((r.parameters[0] for r in replies_of(msg) if r.code == "3040" and r.parameters),
                             None)
            if not touchdown:
                break
        self.protocol.add("Daueraufträge abgerufen", f"{account.iban}: {len(orders)} Dauerauftrag/-aufträge")
        return orders

    def _standing_order_change(self, action: str, order: StandingOrder) -> Body:
        from app.banking.fints.segments import HKCDE1, HKCDL1, HKCDN1, StandingOrderDetails1

        self._require_dialog()
        names = {"create": ("HICDES", "Dauerauftrag anlegen"), "change": ("HICDNS", "Dauerauftrag ändern"),
                 "delete": ("HICDLS", "Dauerauftrag löschen")}
        param_name, what = names[action]
        if self._client.bpd.find_segment_first(param_name) is None:
            raise BankError(f"Die Bank bietet „{what}“ nicht an.", BankErrorCode.UNSUPPORTED)
        if action != "create" and not order.order_id:
            raise BankError("Dem Dauerauftrag fehlt die Auftragskennung der Bank.", BankErrorCode.INVALID_ORDER)
        if order.period not in ("M", "W") or not 1 <= order.interval <= 99:
            raise BankError("Der Turnus des Dauerauftrags ist ungültig.", BankErrorCode.INVALID_ORDER)
        if not (1 <= order.execution_day <= 30 or order.execution_day == 99):
            raise BankError("Der Ausführungstag des Dauerauftrags ist ungültig.", BankErrorCode.INVALID_ORDER)
        if action == "create":
            self._check_lead(order.first_date, self._lead_days(param_name), what)
        version, xml = self._pain_for(order.debtor, order.debtor_name, order.recipient_name, order.recipient_iban,
                                      order.recipient_bic, order.amount, order.purpose, painlib.UNDATED, None)
        details = StandingOrderDetails1(first_date=order.first_date, time_unit=order.period,
                                        interval=order.interval, execution_day=order.execution_day,
                                        last_date=order.last_date)
        common = dict(account=self._kti(order.debtor), sepa_descriptor=painlib.descriptor(version),
                      sepa_pain_message=xml)
        if action == "create":
            seg = HKCDE1(details=details, **common)
        elif action == "change":
            seg = HKCDN1(task_id=order.order_id, details=details, **common)
        else:
            seg = HKCDL1(task_id=order.order_id, details=details, **common)
        self.protocol.add(f"📤 {what}", f"{german_amount(order.amount)} EUR an {order.recipient_name} ({order.recipient_iban}), "
                                       f"ab {order.first_date.strftime('%d.%m.%Y')}, "
                                       f"{'monatlich' if order.period == 'M' else 'wöchentlich'}"
                                       f" (alle {order.interval}), Tag {order.execution_day}")
        if action == "delete":
            msg = yield from self._order([seg], seg)
        else:
            msg = yield from self._payment(seg)
        _require_confirmation(msg)
        answer = msg.find_segment_first({"create": "HICDE", "change": "HICDN", "delete": "HICDL"}[action])
        new_id = getattr(answer, "task_id", None) if answer is not None else None
        self.protocol.add(f"✓ {what}", f"Auftragskennung {new_id or order.order_id or '-'}")
        if action == "delete":
            return None
        return _replace(order, order_id=new_id or order.order_id)


class _CamtRefused(Exception):
    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message


def _segment_refusal(error: BankError) -> bool:
    """The bank refused one segment with its own code (9xxx) and keeps the
    dialog open; PIN, lock, TAN and abort answers have codes of their own."""
    return is_bank_refusal(error.code)


def _log_unread_segments(msg) -> None:
    from fints.segments.base import FinTS3Segment

    for seg in msg.segments:
        if type(seg) is FinTS3Segment:  # noqa: E721 - the generic class, not a subclass
            header = seg.header
            logger.debug("FinTS segment %s v%s not read (unknown or not parsable); ignored",
                         header.type, header.version)


def _balance_of(account: BankAccount, hisal) -> Balance | None:
    """The balance of one HISAL, or None when it carries no usable booked balance."""
    if hisal is None:
        return None
    try:
        booked = hisal.balance_booked
        signed = _signed(booked)
        if signed is None or booked.date is None:
            return None
        available = getattr(hisal, "available_amount", None)
        return Balance(
            iban=account.iban, amount=signed, currency=hisal.currency or "EUR", date=booked.date,
            available=_money(available) if available is not None and available.amount is not None else None,
            pending=_signed(getattr(hisal, "balance_pending", None)))
    except Exception:  # a HISAL the library could only read as a generic segment
        logger.warning("HISAL for an account not readable", exc_info=True)
        return None


def _replace_account(account: BankAccount, **changes) -> BankAccount:
    from dataclasses import replace

    return replace(account, **changes)


def _replace_statement(statement, **changes):
    from dataclasses import replace

    return replace(statement, **changes)


def _require_confirmation(msg) -> None:
    """An order counts as done only when the bank answered one of its segments
    with a success code; anything else is reported, never taken as success."""
    if not any(r.segment is not None and r.code.startswith("00") for r in replies_of(msg)):
        raise BankError("Die Bank hat die Ausführung des Auftrags nicht bestätigt. Bitte im Online-Banking "
                        "prüfen, ob der Auftrag angekommen ist, bevor er erneut gesendet wird.", BankErrorCode.UNCONFIRMED)


def _replace(order: StandingOrder, **changes) -> StandingOrder:
    from dataclasses import replace

    return replace(order, **changes)


def _param(mechanism, name: str, default: int) -> int:
    value = getattr(mechanism, name, None)
    return default if value is None else int(value)


def _signed(balance) -> Decimal | None:
    if balance is None or balance.credit_debit is None or balance.amount is None:
        return None
    return (-1 if str(balance.credit_debit.value) == "D" else 1) * _money(balance.amount)


def _money(value) -> Decimal:
    """Amounts arrive as plain values (Balance1) or as amount groups (Balance2, Amount1)."""
    if hasattr(value, "amount"):
        value = value.amount
    return Decimal(str(value)).quantize(Decimal("0.01"))


def _vop_has_result(hivpp) -> bool:
    single = hivpp.vop_single_result
    return bool(hivpp.vop_id or hivpp.payment_status_report or (single is not None and single.result))


def _vop_result(hivpp) -> tuple[str | None, str | None, str | None, str | None]:
    single = hivpp.vop_single_result
    explanation = hivpp.manual_authorization_notice or None
    if single is not None and single.result:
        reason = single.na_reason if single.result == "RVNA" else None
        text = " ".join(x for x in (explanation, reason) if x) or None
        return single.result, single.close_match_name or None, text, single.recipient_IBAN or None
    if hivpp.payment_status_report:
        report = painlib.read_pain002(bytes(hivpp.payment_status_report))
        text = " ".join(x for x in (explanation, report.explanation) if x) or None
        return report.result, report.close_match_name, text, None
    return None, None, explanation, None


def _standing_order_from(account: BankAccount, hicdb) -> StandingOrder:
    payment = painlib.read_pain001(bytes(hicdb.sepa_pain_message))
    details = hicdb.details
    return StandingOrder(
        debtor=account, debtor_name=payment.debtor_name, recipient_name=payment.creditor_name,
        recipient_iban=payment.creditor_iban, recipient_bic=payment.creditor_bic, amount=payment.amount,
        purpose=payment.purpose, first_date=details.first_date if details else payment.execution_date,
        period=(details.time_unit if details else "M") or "M", interval=(details.interval if details else 1) or 1,
        execution_day=(details.execution_day if details else 1) or 1,
        last_date=details.last_date if details else None, order_id=hicdb.task_id,
        can_change=hicdb.can_change is not False, can_delete=hicdb.can_delete is not False,
    )
