"""Bank jobs: every piece of bank work (sync, transfer, standing order) runs as a
job in its own worker thread, so bank I/O never blocks the event loop that
serves the page.

A job is identified by (kind, connection id); at most one job of a kind runs
per connection. The page starts a job with one request and then polls its
status; a typed TAN comes in through `submit_tan`, an approval in the bank's
app is seen by polling the bank (`BankOperation.poll`) after the wait the bank
asks for. The last job of each (kind, connection) stays readable after it
ended, so a reloaded page finds it again.

The work itself is a function `work(ctx) -> result` that drives connector
operations through `ctx.drive(op)`; the context answers TAN requests,
payee confirmations, cancellation and expiry for it.

A job belongs to the session that started it and uses that session's key: the
starter hands in `key_valid`, which answers whether that key still lives; when
it no longer does (logout, idle time-out, PIN change) the job is cancelled.
Refusals of the manager are its own errors (`JobRefused`); the web layer turns
them into answers.
A job left waiting for a TAN or an approval longer than `tan_timeout` (measured
with the manager's clock, which tests replace) ends with an error. The waits
between status queries of an app approval are measured with the manager's
`monotonic` clock, which tests replace as well.

Usage by a domain service:

    manager = job_manager(request.app)
    job = manager.start("sync", bank.id, session.has_key, work)  # JobRunning if one runs
    manager.status("sync", bank.id)                           # JobStatus or None
    manager.submit_tan("sync", bank.id, tan)
    manager.cancel("sync", bank.id)
"""

from __future__ import annotations

import logging
import sys
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from datetime import datetime, timedelta
from typing import Any

from app.banking.connector import (BankErrorCode, BankOperation, Cancelled, Done, Failed,
                                   PayeeConfirmationRequired, Protocol, StepResult, TanRequired)
from app.core.clock import Clock, system_clock
from app.core.errors import ApiError  # raised by domain work inside a job

log = logging.getLogger("zentavo.banking.jobs")

# States every job passes through; domain work may report further ones.
CONNECTING = "connecting"
TAN_REQUIRED = "tan_required"
PAYEE_CONFIRMATION = "payee_confirmation"
DONE = "done"
ERROR = "error"
IDLE = "idle"
FINAL_STATES = frozenset({DONE, ERROR})

TAN_TIMEOUT = timedelta(minutes=5)
# how often a waiting worker looks at cancellation, expiry and its session (real seconds)
_WAKE_SECONDS = 0.2
_CLOSING_GRACE_SECONDS = 5.0
_SWITCH_INTERVAL = 0.001  # seconds

CANCELLED_MESSAGE = "Vorgang abgebrochen."
SESSION_ENDED_MESSAGE = "Vorgang abgebrochen: die Sitzung wurde beendet."
NO_TAN_EXPECTED = "Es wird gerade keine TAN erwartet."
NO_ANSWER_EXPECTED = "Es wird gerade keine Bestätigung erwartet."
NO_BANK_KEY = "Nur-Lese-Zugriff: Bank-Zugangsdaten sind nicht verfügbar"


def tan_expired_message(timeout: timedelta) -> str:
    minutes = max(1, int(timeout.total_seconds() // 60))
    return (f"Die Freigabe ist abgelaufen: innerhalb von {minutes} Minuten kam weder eine TAN noch eine "
            f"Freigabe in der App. Bitte den Vorgang neu starten.")


class JobFailed(Exception):
    """Ends a job with a German message (raised by work functions or by `drive`)."""

    def __init__(self, message_de: str, code: str = "failed", *, from_bank: bool = False) -> None:
        super().__init__(message_de)
        self.message_de = message_de
        self.code = code
        # the connector has written the failure into the protocol already
        self.from_bank = from_bank


class JobCancelled(Exception):
    def __init__(self, message_de: str = CANCELLED_MESSAGE) -> None:
        super().__init__(message_de)
        self.message_de = message_de


class JobRefused(Exception):
    """The manager refuses a request; `message_de` tells the user why."""

    def __init__(self, message_de: str) -> None:
        super().__init__(message_de)
        self.message_de = message_de


class NoBankKey(JobRefused):
    """The session holds no key for bank secrets (read-only, or ended)."""

    def __init__(self) -> None:
        super().__init__(NO_BANK_KEY)


class NotWaiting(JobRefused):
    """An answer (TAN, payee decision) came while the job does not wait for it."""


class JobRunning(Exception):
    """A job of this kind already runs for the connection."""

    def __init__(self, job: Job) -> None:
        super().__init__(f"job {job.kind} for connection {job.connection_id} runs")
        self.job = job


@dataclass(frozen=True)
class JobStatus:
    """A consistent snapshot of a job for the status endpoints."""

    kind: str
    connection_id: int
    status: str
    message: str | None
    tan_challenge: str | None
    decoupled: bool
    payee: PayeeConfirmationRequired | None
    new_transactions: int | None
    cancelled: bool
    result: Any
    error_code: str | None
    protocol: list[dict[str, str]]
    started_at: datetime
    finished_at: datetime | None
    # the bank's whole request while it waits for a TAN (challenge image, flicker code, method)
    tan: TanRequired | None = None

    @property
    def finished(self) -> bool:
        return self.status in FINAL_STATES


@dataclass(eq=False)
class Job:
    kind: str
    connection_id: int
    key_valid: Callable[[], bool] = field(repr=False)  # whether the starting session's key still lives
    started_at: datetime
    protocol: Protocol = field(default_factory=Protocol, repr=False)
    status: str = CONNECTING
    message: str | None = None
    tan_challenge: str | None = None
    decoupled: bool = False
    tan: TanRequired | None = None
    payee: PayeeConfirmationRequired | None = None
    new_transactions: int | None = None
    cancelled: bool = False
    result: Any = None
    error_code: str | None = None
    finished_at: datetime | None = None
    # set while the job waits for the user (TAN, approval, payee answer)
    waiting_since: datetime | None = None
    strong_auth_done: bool = False
    final_message: str | None = None
    # inbox from the request threads, guarded by `cond`
    cond: threading.Condition = field(default_factory=threading.Condition, repr=False)
    _tan: str | None = field(default=None, repr=False)
    _poll_now: bool = False
    _payee_answer: bool | None = None
    _cancel_reason: str | None = None
    thread: threading.Thread | None = field(default=None, repr=False)

    @property
    def finished(self) -> bool:
        return self.status in FINAL_STATES

    def snapshot(self) -> JobStatus:
        with self.cond:
            return JobStatus(
                kind=self.kind, connection_id=self.connection_id, status=self.status, message=self.message,
                tan_challenge=self.tan_challenge if self.status == TAN_REQUIRED else None,
                decoupled=self.decoupled, payee=self.payee if self.status == PAYEE_CONFIRMATION else None,
                new_transactions=self.new_transactions, cancelled=self.cancelled, result=self.result,
                error_code=self.error_code, protocol=self.protocol.as_list(), started_at=self.started_at,
                finished_at=self.finished_at, tan=self.tan if self.status == TAN_REQUIRED else None,
            )


class JobContext:
    """What a work function sees of its job. Used only from the worker thread."""

    def __init__(self, job: Job, manager: JobManager) -> None:
        self._job = job
        self._manager = manager
        self._ahead: list[Callable[[], None]] = []

    @property
    def protocol(self) -> Protocol:
        return self._job.protocol

    @property
    def strong_auth_done(self) -> bool:
        """True once the bank accepted a TAN or an app approval in this job."""
        return self._job.strong_auth_done

    def progress(self, status: str, message: str | None = None, *, new_transactions: int | None = None) -> None:
        """Reports a step of the work; the final state is set by the manager."""
        if status in FINAL_STATES:
            raise ValueError("a work function ends by returning or raising")
        self.check()
        with self._job.cond:
            self._job.status = status
            self._job.message = message
            if new_transactions is not None:
                self._job.new_transactions = new_transactions

    def finish_message(self, message: str) -> None:
        """The message shown once the job ended successfully."""
        with self._job.cond:
            self._job.final_message = message

    def while_waiting(self, task: Callable[[], None]) -> None:
        """Work the job needs later (loading what its next steps use), done on a
        thread of its own while the job first waits for a TAN or an app
        approval; in a job that never waits, the step that needs it does it."""
        self._ahead.append(task)

    def _start_ahead(self) -> None:
        tasks, self._ahead = self._ahead, []
        for task in tasks:
            threading.Thread(target=_done_ahead, args=(task,), name=f"zv-{self._job.kind}-ahead", daemon=True).start()

    def check(self) -> None:
        """Raises JobCancelled when the job was cancelled, expired or lost its session."""
        self._manager._check(self._job)

    def drive(self, op: BankOperation) -> Any:
        """Runs one connector operation to its end; answers the value of `Done`.
        Raises JobFailed for `Failed`, JobCancelled for `Cancelled` or a cancel
        by the user (the operation is cancelled at the bank then)."""
        self.check()
        step = op.start()
        passed_challenge = False
        while True:
            if isinstance(step, Done):
                if passed_challenge:
                    self._job.strong_auth_done = True
                return step.value
            if isinstance(step, Failed):
                raise JobFailed(step.message_de, step.code, from_bank=True)
            if isinstance(step, Cancelled):
                raise JobCancelled(step.message_de)
            try:
                if isinstance(step, TanRequired):
                    passed_challenge = True
                    step = self._answer_tan(op, step)
                elif isinstance(step, PayeeConfirmationRequired):
                    step = op.confirm_payee(self._wait_for_payee(step))
                else:
                    raise JobFailed("Unerwartete Antwort der Bank-Anbindung.", BankErrorCode.UNEXPECTED_STEP)
            except JobCancelled:
                self._cancel_quietly(op)
                raise

    def _answer_tan(self, op: BankOperation, step: TanRequired) -> StepResult:
        job = self._job
        with job.cond:
            first = job.status != TAN_REQUIRED
            job.status, job.tan_challenge, job.decoupled = TAN_REQUIRED, step.challenge or None, step.decoupled
            job.tan = step
            job.message = ("Bitte den Vorgang in der App der Bank freigeben." if step.decoupled
                           else "Bitte die TAN eingeben.")
            if first or job.waiting_since is None:
                job.waiting_since = self._manager.clock()
            job._tan, job._poll_now = None, False
        self._start_ahead()
        if step.decoupled:
            self._wait(lambda: job._poll_now, max(step.poll_after, 0.0))
            with job.cond:
                job._poll_now = False
            next_step = op.poll()
        else:
            self._wait(lambda: job._tan is not None, None)
            with job.cond:
                tan, job._tan = job._tan, None
            next_step = op.submit_tan(tan)
        if not isinstance(next_step, TanRequired):
            with job.cond:
                job.waiting_since, job.tan_challenge, job.tan = None, None, None
                if job.status == TAN_REQUIRED:
                    job.status, job.message = CONNECTING, "Freigabe erhalten, es geht weiter…"
        return next_step

    def _wait_for_payee(self, step: PayeeConfirmationRequired) -> bool:
        job = self._job
        with job.cond:
            job.status, job.payee, job._payee_answer = PAYEE_CONFIRMATION, step, None
            job.message = step.explanation
            job.waiting_since = self._manager.clock()
        self._wait(lambda: job._payee_answer is not None, None)
        with job.cond:
            answer, job._payee_answer, job.payee, job.waiting_since = job._payee_answer, None, None, None
            job.status = CONNECTING
        return bool(answer)

    def _wait(self, ready: Callable[[], bool], seconds: float | None) -> None:
        """Waits until `ready()` or, when given, `seconds` have passed; checks
        cancellation, expiry and the session meanwhile."""
        job = self._job
        monotonic = self._manager.monotonic
        deadline = None if seconds is None else monotonic() + seconds
        while True:
            self.check()
            with job.cond:
                if ready():
                    return
                remaining = _WAKE_SECONDS if deadline is None else min(_WAKE_SECONDS, deadline - monotonic())
                if remaining <= 0:
                    return
                job.cond.wait(remaining)

    def _cancel_quietly(self, op: BankOperation) -> None:
        try:
            op.cancel()
        except Exception:  # the bank may have gone already; the job ends anyway
            log.warning("cancelling a %s operation at the bank failed", self._job.kind, exc_info=True)


def _done_ahead(task: Callable[[], None]) -> None:
    try:
        task()
    except Exception:  # the step that needs it does it again and reports what fails
        log.warning("work done ahead while a job waited failed", exc_info=True)


Work = Callable[[JobContext], Any]


class JobManager:
    def __init__(self, clock: Clock = system_clock, tan_timeout: timedelta = TAN_TIMEOUT,
                 monotonic: Callable[[], float] = time.monotonic) -> None:
        # A worker parsing thousands of bookings holds the interpreter lock for
        # Python's default 5 ms slices; the page's status requests wait for each
        # slice. Shorter slices keep those answers quick while bank work runs.
        if sys.getswitchinterval() > _SWITCH_INTERVAL:
            sys.setswitchinterval(_SWITCH_INTERVAL)
        self.clock = clock
        self.tan_timeout = tan_timeout
        self.monotonic = monotonic
        self._lock = threading.Lock()
        self._jobs: dict[tuple[str, int], Job] = {}

    # --- starting and reading ---------------------------------------------------------

    def start(self, kind: str, connection_id: int, key_valid: Callable[[], bool], work: Work, *,
              on_finish: Callable[[Job], None] | None = None) -> Job:
        """Starts `work` in a worker thread. Raises NoBankKey when `key_valid()`
        says no, JobRunning when a job of this kind runs for the connection already."""
        if not key_valid():
            raise NoBankKey()
        previous = self.get(kind, connection_id)
        if previous is not None and previous.finished and previous.thread is not None:
            # a cancelled job may still be closing its bank dialog; let it finish first
            previous.thread.join(_CLOSING_GRACE_SECONDS)
        with self._lock:
            current = self._jobs.get((kind, connection_id))
            if current is not None and not current.finished:
                raise JobRunning(current)
            job = Job(kind=kind, connection_id=connection_id, key_valid=key_valid, started_at=self.clock())
            self._jobs[(kind, connection_id)] = job
        job.thread = threading.Thread(target=self._run, args=(job, work, on_finish),
                                      name=f"zv-{kind}-{connection_id}", daemon=True)
        job.thread.start()
        return job

    def get(self, kind: str, connection_id: int) -> Job | None:
        with self._lock:
            return self._jobs.get((kind, connection_id))

    def status(self, kind: str, connection_id: int) -> JobStatus | None:
        job = self.get(kind, connection_id)
        if job is None:
            return None
        self._expire_if_due(job)
        if not job.finished and not job.key_valid():
            self._finish_cancelled(job, SESSION_ENDED_MESSAGE)
        return job.snapshot()

    def any_running(self) -> bool:
        """Whether any job of any kind is still at work (a restore waits for none)."""
        with self._lock:
            return any(not job.finished for job in self._jobs.values())

    def running(self, kind: str, connection_id: int) -> bool:
        job = self.get(kind, connection_id)
        return job is not None and not job.finished

    # --- answers from the user ------------------------------------------------------------

    def submit_tan(self, kind: str, connection_id: int, tan: str) -> None:
        job = self._waiting_job(kind, connection_id, TAN_REQUIRED, NO_TAN_EXPECTED)
        with job.cond:
            if job.decoupled:
                job._poll_now = True  # the app approval may be given: ask the bank now
            else:
                job._tan = tan
            job.cond.notify_all()

    def confirm_payee(self, kind: str, connection_id: int, proceed: bool) -> None:
        job = self._waiting_job(kind, connection_id, PAYEE_CONFIRMATION, NO_ANSWER_EXPECTED)
        with job.cond:
            job._payee_answer = proceed
            job.cond.notify_all()

    def cancel(self, kind: str, connection_id: int, reason: str = CANCELLED_MESSAGE) -> bool:
        """Cancels the running job; answers False when none runs."""
        job = self.get(kind, connection_id)
        if job is None or job.finished:
            return False
        self._finish_cancelled(job, reason)
        return True

    def shutdown(self, wait_seconds: float = 2.0) -> None:
        """Cancels every running job and gives the workers a moment to close their bank dialogs."""
        with self._lock:
            jobs = [j for j in self._jobs.values() if not j.finished]
        for job in jobs:
            self._finish_cancelled(job, "Vorgang abgebrochen: das Programm wird beendet.")
        for job in jobs:
            if job.thread is not None:
                job.thread.join(wait_seconds)

    # --- internals ---------------------------------------------------------------------

    def _waiting_job(self, kind: str, connection_id: int, state: str, refusal: str) -> Job:
        job = self.get(kind, connection_id)
        if job is not None:
            self._expire_if_due(job)
        if job is None or job.status != state:
            raise NotWaiting(refusal)
        return job

    def _expire_if_due(self, job: Job) -> None:
        with job.cond:
            since = job.waiting_since
            due = (not job.finished and since is not None and job.status in (TAN_REQUIRED, PAYEE_CONFIRMATION)
                   and self.clock() - since >= self.tan_timeout)
        if due:
            self._finish(job, ERROR, tan_expired_message(self.tan_timeout), cancelled=True,
                         code=BankErrorCode.TAN_EXPIRED)

    def _check(self, job: Job) -> None:
        self._expire_if_due(job)
        if not job.finished and not job.key_valid():
            self._finish_cancelled(job, SESSION_ENDED_MESSAGE)
        with job.cond:
            if job._cancel_reason is not None:
                raise JobCancelled(job._cancel_reason)

    def _finish_cancelled(self, job: Job, reason: str) -> None:
        self._finish(job, ERROR, reason, cancelled=True, code=BankErrorCode.CANCELLED)

    def _finish(self, job: Job, status: str, message: str | None, *, cancelled: bool = False,
                code: str | None = None, result: Any = None, logged: bool = False) -> bool:
        """Puts the job into its final state once; later calls change nothing."""
        with job.cond:
            if job.finished:
                return False
            job.status, job.message, job.cancelled, job.error_code = status, message, cancelled, code
            job.result = result
            job.tan_challenge, job.tan, job.payee, job.waiting_since = None, None, None, None
            job.finished_at = self.clock()
            if cancelled:
                job._cancel_reason = message or CANCELLED_MESSAGE
            job.cond.notify_all()
        if status == ERROR and not logged:
            job.protocol.add("✗ Abgebrochen" if cancelled else "✗ Fehler", message or "")
        log.info("%s job for connection %s ended: %s%s", job.kind, job.connection_id, status,
                 f" ({code})" if code else "")
        return True

    def _run(self, job: Job, work: Work, on_finish: Callable[[Job], None] | None) -> None:
        ctx = JobContext(job, self)
        try:
            result = work(ctx)
        except JobCancelled as exc:
            self._finish(job, ERROR, exc.message_de, cancelled=True, code=BankErrorCode.CANCELLED)
        except JobFailed as exc:
            self._finish(job, ERROR, exc.message_de, code=exc.code, logged=exc.from_bank)
        except ApiError as exc:
            self._finish(job, ERROR, exc.detail, code=BankErrorCode.REFUSED)
        except Exception:
            log.exception("%s job for connection %s failed", job.kind, job.connection_id)
            self._finish(job, ERROR, "Interner Fehler bei der Verbindung zur Bank. Details stehen im Protokoll "
                                     "des Backends.", code=BankErrorCode.INTERNAL)
        else:
            self._finish(job, DONE, job.final_message, result=result)
        if on_finish is not None:
            try:
                on_finish(job)
            except Exception:
                log.exception("after-job hook of %s job for connection %s failed", job.kind, job.connection_id)


_manager_lock = threading.Lock()


def job_manager(app: Any) -> JobManager:
    """The app's one job manager, made on first use with the app's clock."""
    with _manager_lock:
        manager = getattr(app.state, "jobs", None)
        if manager is None:
            manager = JobManager(clock=lambda: app.state.clock())
            app.state.jobs = manager
        return manager
