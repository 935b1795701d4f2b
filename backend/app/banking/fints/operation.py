"""A FinTS operation as a resumable step machine over a generator body.

An operation body is a generator: it yields `TanRequired` or
`PayeeConfirmationRequired` and receives the user's answer as `("tan", text)`,
`("poll", None)` or `("confirm", bool)`; its return value becomes
`Done(value)`, a raised `BankError` becomes `Failed`, a raised `Cancel`
becomes `Cancelled`.
"""

from __future__ import annotations

import logging
from collections.abc import Callable, Generator
from typing import TYPE_CHECKING, Any

from app.banking.connector import (
    BankError,
    BankErrorCode,
    BankOperation,
    Cancelled,
    Done,
    Failed,
    PayeeConfirmationRequired,
    Protocol,
    StepResult,
    TanRequired,
    is_bank_refusal,
)

if TYPE_CHECKING:
    from app.banking.fints.dialog import FintsDialog

logger = logging.getLogger(__name__)

Body = Generator[Any, Any, Any]


class Cancel(Exception):
    """Raised inside a body when the user declined to go on."""


def segment_refusal(error: BankError) -> bool:
    """The bank refused one segment with its own code (9xxx) and keeps the
    dialog open; PIN, lock, TAN and abort answers have codes of their own."""
    return is_bank_refusal(error.code)


class FintsOperation(BankOperation):
    def __init__(self, session: FintsDialog, name: str, body: Callable[[], Body]) -> None:
        self._session = session
        self._name = name
        self._body = body
        self._gen: Body | None = None
        self._waiting: str | None = None  # "tan", "poll" or "confirm"
        self._finished = False

    @property
    def protocol(self) -> Protocol:
        return self._session.protocol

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
            self._session.end_dialog(after_failure=True)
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
        except Cancel:
            self._finished = True
            self._session.end_dialog(after_failure=True)
            self.protocol.add("✗ Abgebrochen", f"{self._name} wurde abgebrochen.")
            return Cancelled()
        except BankError as exc:
            self._finished = True
            if not segment_refusal(exc):
                self._session.after_failure(exc)
            self.protocol.add("✗ Fehler", exc.message_de)
            return exc.as_step()
        except Exception:
            self._finished = True
            logger.exception("FinTS %s failed unexpectedly", self._name)
            self._session.after_failure(BankError("", BankErrorCode.INTERNAL))
            message = "Bei der Kommunikation mit der Bank ist ein unerwarteter Fehler aufgetreten."
            self.protocol.add("✗ Fehler", message)
            return Failed(message, BankErrorCode.INTERNAL)
        if isinstance(result, TanRequired):
            self._waiting = "poll" if result.decoupled else "tan"
        elif isinstance(result, PayeeConfirmationRequired):
            self._waiting = "confirm"
        return result
