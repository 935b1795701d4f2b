"""The FinTS dialog of one job: client and stored state, login, sending, and
following a TAN challenge to its end.

python-fints' segment classes, message framing, security envelope and BPD/UPD
bookkeeping are used as they are (see `library`); the dialog steps are driven
here, so that every step can stop for a TAN or an app approval and resume
later in the same worker thread with the same client object.

A refusal of one segment (a 9xxx answer to it while the dialog stays open)
ends only that operation; the dialog stays usable for the next one. A refused
PIN is never sent again in this job, so a bank's lock counter does not run up
by our retries.
"""

from __future__ import annotations

import logging
import time
from collections.abc import Callable
from datetime import date
from typing import Any, NamedTuple

from app.banking.connector import (
    BankAccount,
    BankConnector,
    BankError,
    BankErrorCode,
    ConnectionInfo,
    Protocol,
    TanRequired,
    blocks_retry,
    connection_unusable,
)
from app.banking.fints import library, tan_media
from app.banking.fints.challenge import read_challenge
from app.banking.fints.errors import Reply, error_for, hints_of, replies_of
from app.banking.fints.operation import Body
from app.banking.fints.settings import FintsSettings, load_fints_settings
from app.banking.fints.state import StateStore, StoredState
from app.banking.fints.transport import FintsTransport, LockedConnection

logger = logging.getLogger(__name__)

_DEFAULT_POLL_FIRST = 2
_DEFAULT_POLL_NEXT = 2
_DEFAULT_POLL_MAX = 150


class Answer(NamedTuple):
    """A bank message and its return codes."""

    message: Any
    replies: list[Reply]


class _StateVersions(NamedTuple):
    """What decides whether the stored FinTS state is out of date."""

    system_id: str | None
    bpd_version: int
    upd_version: int
    tan_method: str | None
    tan_medium: str | None


class FintsDialog(BankConnector):
    """One bank connection's FinTS client and its open dialog."""

    def __init__(self, connection: ConnectionInfo, secret: str, *, protocol: Protocol | None = None,
                 settings: FintsSettings | None = None, state_store: StateStore | None = None,
                 sleep: Callable[[float], None] = time.sleep, today: Callable[[], date] = date.today) -> None:
        super().__init__(connection, protocol)
        self._pin = secret
        self.protocol.mask(secret)
        self._settings = settings or load_fints_settings()
        self._store = state_store or StateStore()
        self.sleep = sleep
        self.today = today
        self.client = None
        self._transport: FintsTransport | None = None
        self._dialog = None  # the open, authenticated dialog
        self._refusal: BankError | None = None  # why the PIN is not sent again
        self._saved_versions: _StateVersions | None = None

    def close(self) -> None:
        try:
            self.end_dialog(after_failure=False)
        finally:
            if self._transport is not None:
                self._transport.close()

    @property
    def dialect(self) -> str:
        return "php" if (self.connection.connector_kind or "python") == "php" else "python"

    # --- client and stored state ----------------------------------------------------------

    def _ensure_client(self):
        if self._refusal is not None:
            raise BankError(self._refusal.message_de, self._refusal.code)
        if self.client is not None:
            return self.client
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
        client = library.client_class()(
            info.blz.strip(), info.login.strip(), self._pin, self._transport.url,
            product_id=product_id, product_version=product_version,
            from_data=stored.client_data if stored and stored.client_data else None,
        )
        client.connection = LockedConnection(self._transport)
        if stored and stored.tan_method:
            client.selected_security_function = stored.tan_method
        self.client = client
        self._saved_versions = self._versions()
        return client

    def _versions(self) -> _StateVersions:
        c = self.client
        return _StateVersions(c.system_id, c.bpd_version, c.upd_version, c.selected_security_function,
                              c.selected_tan_medium)

    def _save_state(self) -> None:
        c = self.client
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

    # --- sending ----------------------------------------------------------------------------

    def send(self, dialog, *segments, dialog_open: bool = True) -> Answer:
        """Sends one message; a failure the answer amounts to is raised as BankError."""
        msg = library.send(dialog, *segments)
        replies = replies_of(msg)
        if replies:  # one line per answer: a sync of a hundred pages writes a hundred, not four hundred
            level = logging.WARNING if any(r.code.startswith("9") for r in replies) else logging.INFO
            logger.log(level, "FinTS bank %s answer %s", self.connection.id,
                       "; ".join(f"{r.code} {r.text}" for r in replies))
        self._note_hints(replies)
        _log_unread_segments(msg)
        error = error_for(replies, dialog_open=dialog_open)
        if error is not None:
            if blocks_retry(error.code):
                self._refusal = error
                if self.client is not None and self.client.pin is not None:
                    self.client.pin.block()
            raise error
        return Answer(msg, replies)

    def _note_hints(self, replies: list[Reply]) -> None:
        for hint in hints_of(replies):
            if hint not in self.hints:
                self.hints.append(hint)
                self.protocol.add("ℹ Hinweis der Bank", hint)

    def order(self, segments: list, command_seg, kind: str = "order_tan") -> Body:
        """Sends an order (with HKTAN where the bank wants one) and follows the TAN."""
        self.require_dialog()
        tan_seg = self.tan_segment(command_seg, "4") if library.needs_tan(self.client, command_seg) else None
        return (yield from self.send_and_follow_tan(segments, command_seg, tan_seg, kind))

    def send_and_follow_tan(self, segments: list, command_seg, tan_seg, kind: str = "order_tan") -> Body:
        """Sends the segments and the HKTAN (if any) in one message, then follows
        the bank's TAN challenge; returns the message with the order's answer."""
        dialog = self.require_dialog()
        msg = self.send(dialog, *segments, tan_seg).message
        return (yield from self.follow_tan(dialog, command_seg, msg, tan_seg, kind))

    def follow_tan(self, dialog, command_seg, msg, tan_seg, kind: str) -> Body:
        """The message with the order's answer: `msg` itself when no HKTAN went
        with it or the bank wants no TAN, else the one after the TAN."""
        if tan_seg is None:
            return msg
        return (yield from self._tan_loop(dialog, command_seg, msg, tan_seg, kind))

    def require_dialog(self):
        if self._dialog is None:
            raise BankError("Es besteht keine Verbindung zur Bank (Anmeldung fehlt).", BankErrorCode.NO_SESSION)
        return self._dialog

    def forget_dialog(self) -> None:
        """The bank no longer listens to the open dialog: nothing more is sent in it."""
        self._dialog = None

    def end_dialog(self, *, after_failure: bool) -> None:
        dialog, self._dialog = self._dialog, None
        if dialog is not None and self._refusal is None:
            try:
                from fints.segments.dialog import HKEND1

                library.send(dialog, HKEND1(dialog.dialog_id))
                self.protocol.add("Dialogende", "Dialog mit der Bank beendet.")
            except Exception as exc:  # the bank may be gone already
                logger.info("FinTS dialog end not acknowledged: %s", getattr(exc, "code", type(exc).__name__))
        if not after_failure or self.client is not None:
            self._save_state()

    def after_failure(self, error: BankError) -> None:
        if connection_unusable(error.code):
            self._dialog = None
        self.end_dialog(after_failure=True)

    # --- account helpers ---------------------------------------------------------------------

    def upd_for(self, iban: str | None, number: str | None):
        """The bank's user parameters (HIUPD) of an account, by IBAN or account number."""
        for upd in self.client.upd.find_segments("HIUPD"):
            if iban and "".join(str(getattr(upd, "iban", None) or "").split()).upper() == iban:
                return upd
            info = getattr(upd, "account_information", None)
            if number and info is not None and info.account_number == number:
                return upd
        return None

    def sepa(self, account: BankAccount):
        from fints.models import SEPAAccount

        return SEPAAccount(iban=account.iban, bic=account.bic or "", accountnumber=account.account_number or "",
                           subaccount=account.subaccount or "", blz=account.blz or self.connection.blz)

    def kti(self, account: BankAccount):
        from fints.formals import KTI1

        return KTI1.from_sepa_account(self.sepa(account))

    def offers(self, parameter_segment: str) -> bool:
        """The bank announces the order in its parameters (e.g. "HICSES")."""
        return self.client.bpd.find_segment_first(parameter_segment) is not None

    # --- login ---------------------------------------------------------------------------------

    def _identification(self, *, sync: bool):
        from fints.formals import Language2, SystemIDStatus
        from fints.segments.auth import HKIDN2, HKVVB3

        c = self.client
        hkidn = HKIDN2(c.bank_identifier, c.customer_id, "0" if sync else c.system_id, SystemIDStatus.ID_NECESSARY)
        hkvvb = HKVVB3(c.bpd_version, c.upd_version, Language2.DE, c.product_name, c.product_version)
        return hkidn, hkvvb

    def _sync(self, with_media: bool = False) -> list[str]:
        """Fetches BPD, UPD and a customer system id in a dialog of its own; with
        `with_media` also the user's TAN media, whose names it answers."""
        from fints.formals import SynchronizationMode
        from fints.segments.dialog import HKEND1, HKSYN3

        c = self.client
        c.selected_security_function = "999"
        dialog = library.new_dialog(self.client)
        hkidn, hkvvb = self._identification(sync=True)
        msg = self.send(dialog, hkidn, hkvvb, HKSYN3(SynchronizationMode.NEW_SYSTEM_ID),
                        tan_media.media_request(c) if with_media else None, dialog_open=False).message
        try:
            library.send(dialog, HKEND1(dialog.dialog_id))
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
        c = self.client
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
                answer = yield TanRequired("Die Bank möchte wissen, welches TAN-Medium Sie verwenden.", False,
                                           "login_tan", method_name=getattr(self._mechanism(), "name", None),
                                           media=tuple(names))
                pick = answer[1] if answer and answer[0] == "tan" else ""
                if pick.isdigit() and 1 <= int(pick) <= len(names):
                    chosen = names[int(pick) - 1]
                    break
        c.selected_tan_medium = chosen
        self.protocol.add("TAN-Medium", f"{chosen} wird verwendet.")
        return None

    def login(self) -> Body:
        """Opens the authenticated dialog (strong authentication where the bank wants it)."""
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
        dialog = library.new_dialog(self.client)
        hkidn, hkvvb = self._identification(sync=False)
        tan_seg = None
        if c.selected_security_function != "999" and self._mechanism() is not None:
            tan_seg = self.tan_segment(hkidn, "4")
        msg, replies = self.send(dialog, hkidn, hkvvb, tan_seg, dialog_open=False)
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

    # --- TAN -------------------------------------------------------------------------------------

    def _mechanism(self):
        c = self.client
        return c.get_tan_mechanisms().get(c.get_current_tan_mechanism())

    def _choose_tan_method(self) -> None:
        c = self.client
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

    def tan_segment(self, command_seg, process: str, hitan=None):
        return library.tan_segment(self.client, command_seg, process, hitan)

    def needs_tan(self, command_seg) -> bool:
        return library.needs_tan(self.client, command_seg)

    def _tan_loop(self, dialog, command_seg, first_msg, tan_seg, kind: str) -> Body:
        """Follows a TAN challenge to its end; returns the bank message that
        carries the order's answer."""
        decoupled = any(r.code == "3955" for r in first_msg.responses(tan_seg))
        needs_tan = decoupled or any(r.code == "0030" for r in first_msg.responses(tan_seg))
        if not needs_tan:
            return first_msg
        hitan = first_msg.find_segment_first("HITAN")
        if hitan is None or not hitan.task_reference:
            raise BankError("Die Bank verlangt eine TAN, hat aber keine Auftragsreferenz geschickt.",
                            BankErrorCode.BAD_REPLY)
        mech = self._mechanism()
        name = getattr(mech, "name", None)
        challenge = (hitan.challenge or "").strip() or (
            "Bitte den Auftrag in der App der Bank freigeben." if decoupled else "Bitte die TAN eingeben.")
        what = "Anmeldung" if kind == "login_tan" else "Auftrag"
        if decoupled:
            return (yield from self._await_approval(dialog, command_seg, hitan, kind, mech, challenge, what))
        machine_readable = read_challenge(getattr(hitan, "challenge_hhduc", None))
        self.protocol.add("🔐 TAN angefordert", f"{what}: {challenge}")
        while True:
            answer = yield TanRequired(challenge, False, kind, method_name=name,
                                       challenge_data=machine_readable.data, challenge_mime=machine_readable.mime)
            tan = answer[1] if answer and answer[0] == "tan" else ""
            if tan:
                break
        with library.signing_with_tan(self.client, tan):
            msg = self.send(dialog, self.tan_segment(command_seg, "2", hitan)).message
        self.protocol.add("✓ TAN akzeptiert", f"{what} mit TAN bestätigt.")
        return msg

    def _await_approval(self, dialog, command_seg, hitan, kind: str, mech, challenge: str, what: str) -> Body:
        """Asks the bank about an approval in its app until it is given."""
        # at least a second between status queries, whatever the bank announces
        first = max(_param(mech, "wait_before_first_poll", _DEFAULT_POLL_FIRST), 1)
        following = max(_param(mech, "wait_before_next_poll", _DEFAULT_POLL_NEXT), 1)
        max_polls = _param(mech, "decoupled_max_poll_number", _DEFAULT_POLL_MAX) or _DEFAULT_POLL_MAX
        self.protocol.add("📱 Freigabe in der App nötig", f"{what}: {challenge}")
        polls = 0
        while True:
            yield TanRequired(challenge, True, kind, poll_after=float(first if polls == 0 else following),
                              method_name=getattr(mech, "name", None))
            polls += 1
            try:
                msg, replies = self.send(dialog, self.tan_segment(command_seg, "S", hitan))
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


def _param(mechanism, name: str, default: int) -> int:
    value = getattr(mechanism, name, None)
    return default if value is None else int(value)


def _log_unread_segments(msg) -> None:
    from fints.segments.base import FinTS3Segment

    for seg in msg.segments:
        if type(seg) is FinTS3Segment:  # noqa: E721 - the generic class, not a subclass
            header = seg.header
            logger.debug("FinTS segment %s v%s not read (unknown or not parsable); ignored",
                         header.type, header.version)
