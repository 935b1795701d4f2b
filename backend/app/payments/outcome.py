"""How a bank job that carries a payment order ends, from what the job manager
reports and whether the order may already have reached the bank.

An order is sent at most once. Before the request that carries it leaves, the
job records `sent` (and commits). From then on only an answer of the bank that
clearly refuses the order counts as "failed"; a lost answer, a time-out, a crash
or anything else unclear ends as "status unknown", which the user has to check
in the bank's online banking. Nothing is ever sent again by itself.
"""

from __future__ import annotations

from dataclasses import dataclass

from app.banking.connector import BankErrorCode, refuses_order

STATUS_UNKNOWN = "Status unbekannt — bitte im Online-Banking prüfen"
STATUS_UNKNOWN_CODE = BankErrorCode.STATUS_UNKNOWN.value
NOT_SENT_RESTART = "Nicht ausgeführt: das Programm wurde beendet, bevor der Auftrag an die Bank ging."
CANCELLED_AFTER_APPROVAL_REQUEST = (
    "Abgebrochen. Falls der Auftrag in der Banking-App schon freigegeben war, führt die Bank ihn "
    "trotzdem aus — bitte im Online-Banking prüfen.")


def clearly_refused(code: str | None) -> bool:
    """True for a refusal that leaves no doubt the order was not executed: the
    codes that say so and the bank's own error codes (9xxx)."""
    return refuses_order(code)


@dataclass(frozen=True)
class Outcome:
    status: str  # failed | cancelled
    message: str
    error_code: str | None


def ended_with_error(*, sent: bool, cancelled: bool, code: str | None, message: str | None,
                     awaiting_app: bool) -> Outcome:
    """The final state of an order job that the job manager ended with an error.

    `awaiting_app`: the job was waiting for an approval in the bank's app when
    it was cancelled, so the user may have approved it there already."""
    reason = message or "Unbekannter Fehler"
    if cancelled:
        if sent and awaiting_app:
            return Outcome("cancelled", CANCELLED_AFTER_APPROVAL_REQUEST, BankErrorCode.CANCELLED.value)
        return Outcome("cancelled", reason, code or BankErrorCode.CANCELLED.value)
    if not sent or clearly_refused(code):
        return Outcome("failed", reason, code)
    return Outcome("failed", STATUS_UNKNOWN, STATUS_UNKNOWN_CODE)
