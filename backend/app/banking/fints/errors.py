"""Bank return codes to German messages for the user.

Codes: 0xxx success, 3xxx warning, 9xxx error. A wrong PIN stops the job at
once: the PIN is never sent again in this job, so a bank's lock counter does
not run up by our retries.
"""

from __future__ import annotations

from dataclasses import dataclass

from app.banking.connector import BankError, BankErrorCode

PIN_WRONG = {"9910", "9942", "9340", "9930"}
ACCESS_LOCKED = {"3938", "3931", "9931"}
TAN_WRONG = {"9941"}
PRODUCT_UNREGISTERED = {"9078"}
DIALOG_ABORTED = {"9800"}

PIN_MESSAGE = ("Die Bank hat die PIN abgelehnt. Bitte die PIN im Bank-Zugang prüfen; Zentavo versucht es "
               "nicht noch einmal, damit der Zugang nicht gesperrt wird.")
LOCKED_MESSAGE = ("Der Online-Zugang ist bei der Bank gesperrt (zu viele Fehlversuche oder von der Bank "
                  "gesperrt). Bitte den Zugang im Online-Banking oder bei der Bank entsperren lassen.")
TAN_MESSAGE = "Die TAN war falsch oder ist abgelaufen. Der Auftrag wurde nicht ausgeführt."
PRODUCT_MESSAGE = ("Die Bank lehnt die Produktregistrierung ab (Code 9078): Die in ZV_FINTS_PRODUCT_ID "
                   "eingetragene Registrierungsnummer ist bei dieser Bank nicht (oder noch nicht) freigeschaltet. "
                   "Neue Registrierungen der Deutschen Kreditwirtschaft erreichen die Banken oft erst nach "
                   "einigen Wochen.")
ABORT_MESSAGE = "Die Bank hat den Dialog abgebrochen (Code 9800). Bitte später erneut versuchen."


@dataclass(frozen=True)
class Reply:
    code: str
    text: str
    parameters: tuple[str, ...]
    segment: int | None  # the answered customer segment number, None for the whole message

    def line(self) -> str:
        return f"{self.code} {self.text}".strip()


def replies_of(message) -> list[Reply]:
    """All HIRMG and HIRMS answers of a bank message, in order."""
    out: list[Reply] = []
    for seg in message.find_segments(("HIRMG", "HIRMS")):
        ref = getattr(seg.header, "reference", None)
        for resp in seg.responses:
            out.append(Reply(resp.code, resp.text or "", tuple(resp.parameters or ()),
                             ref if seg.header.type == "HIRMS" else None))
    return out


def continuation_point(replies: list[Reply]) -> str | None:
    """Where the bank continues a list it sent only in part (3040), or None when it is complete."""
    return next((r.parameters[0] for r in replies if r.code == "3040" and r.parameters), None)


def error_for(replies: list[Reply], *, dialog_open: bool) -> BankError | None:
    """The BankError a set of answers amounts to, or None when nothing failed."""
    codes = {r.code for r in replies}
    if codes & PIN_WRONG:
        return BankError(PIN_MESSAGE, BankErrorCode.WRONG_PIN)
    if codes & ACCESS_LOCKED:
        return BankError(LOCKED_MESSAGE, BankErrorCode.LOCKED)
    if codes & PRODUCT_UNREGISTERED:
        return BankError(PRODUCT_MESSAGE, BankErrorCode.PRODUCT_UNREGISTERED)
    if codes & TAN_WRONG:
        return BankError(TAN_MESSAGE, BankErrorCode.WRONG_TAN)
    if codes & DIALOG_ABORTED:
        return BankError(ABORT_MESSAGE, BankErrorCode.DIALOG_ABORTED)
    first = _first_error(replies)
    if first is not None:
        text = first.text or "ohne Begründung"
        if not dialog_open:
            return BankError(f"Die Anmeldung bei der Bank ist fehlgeschlagen: {text} (Code {first.code})",
                             first.code)
        return BankError(f"Die Bank hat den Auftrag abgelehnt: {text} (Code {first.code})", first.code)
    return None


def _first_error(replies: list[Reply]) -> Reply | None:
    # the message-level 9050/9010 ("partly faulty") only summarises; prefer the segment's own reason
    errors = [r for r in replies if r.code.startswith("9")]
    specific = [r for r in errors if r.code not in ("9050", "9010")]
    return (specific or errors or [None])[0]



# 3xxx answers that steer the dialog (more pages, new parameters, TAN steps,
# payee check states) or summarise others; every other 3xxx is a hint of the
# bank meant for the user (e.g. "PIN läuft ab", "nur zugelassen bis …").
_ROUTINE_HINTS = frozenset({
    "3010", "3040", "3050", "3060", "3076", "3090", "3091", "3093", "3094", "3905", "3920", "3945",
    "3955", "3956", "3957",
})


def hints_of(replies: list[Reply]) -> list[str]:
    """The bank's warnings and notes for the user, as "text (Code 3xxx)"."""
    out: list[str] = []
    for r in replies:
        if r.code.startswith("3") and r.code not in _ROUTINE_HINTS and r.code not in ACCESS_LOCKED:
            line = f"{r.text or 'Hinweis ohne Text'} (Code {r.code})"
            if line not in out:
                out.append(line)
    return out
