"""What payment jobs share: the bank secret of a connection, an operation wrapper that remembers the bank's last request,
and the record of live jobs per app."""

from __future__ import annotations

import logging
import threading
from dataclasses import dataclass, field
from typing import Any

from app.auth.sessions import UserSession
from app.banking.connector import BankOperation, Protocol, StepResult, TanRequired
from app.banking.jobs import Job
from app.banks.models import BankConnection
from app.banks.service import open_secret

log = logging.getLogger("zentavo.payments")

def bank_secret(bank: BankConnection, session: UserSession) -> str:
    """The connection's PIN, opened with the session's key; stays in memory only."""
    return open_secret(bank, session.key)


class Observed(BankOperation):
    """Passes every call on to `inner` and keeps the step the bank answered last,
    so the job can tell a login TAN from an order TAN and knows whether an app
    approval was pending when the job ended."""

    def __init__(self, inner: BankOperation) -> None:
        self.inner = inner
        self.last: StepResult | None = None

    def _seen(self, step: StepResult) -> StepResult:
        self.last = step
        return step

    def start(self) -> StepResult:
        return self._seen(self.inner.start())

    def submit_tan(self, tan: str) -> StepResult:
        self.inner.protocol.mask(tan)
        return self._seen(self.inner.submit_tan(tan))

    def poll(self) -> StepResult:
        return self._seen(self.inner.poll())

    def confirm_payee(self, proceed: bool) -> StepResult:
        return self._seen(self.inner.confirm_payee(proceed))

    def cancel(self) -> StepResult:
        return self._seen(self.inner.cancel())

    @property
    def protocol(self) -> Protocol:
        return self.inner.protocol

    @property
    def awaiting_app(self) -> bool:
        return isinstance(self.last, TanRequired) and self.last.decoupled


@dataclass
class LiveJob:
    """A payment job of this process: the manager's job and the operation that
    talks to the bank right now."""

    job: Job
    operation: Observed | None = None
    # set by the worker once the final state is in the database
    recorded: threading.Event = field(default_factory=threading.Event)

    @property
    def tan_kind(self) -> str | None:
        last = self.operation.last if self.operation else None
        return last.kind if isinstance(last, TanRequired) else None


class LiveJobs:
    """Payment jobs started by this process, by (kind, id). Jobs in the database
    that are unfinished and not in here were cut off by an end of the process."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._jobs: dict[tuple[str, int], LiveJob] = {}

    def add(self, kind: str, job_id: int, live: LiveJob) -> None:
        with self._lock:
            self._jobs[(kind, job_id)] = live

    def get(self, kind: str, job_id: int) -> LiveJob | None:
        with self._lock:
            return self._jobs.get((kind, job_id))


_registry_lock = threading.Lock()


def live_jobs(app: Any) -> LiveJobs:
    with _registry_lock:
        registry = getattr(app.state, "payment_jobs", None)
        if registry is None:
            registry = app.state.payment_jobs = LiveJobs()
        return registry
