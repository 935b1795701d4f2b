"""What a bank job owes the user while it waits for a TAN or an app approval,
seen from the HTTP endpoints, the job manager and what the FinTS test bank
received: it ends when the approval expires, when its session ends or when it
is cancelled, and then sends nothing more; it waits between status queries as
long as the bank asks (at least a second); it never sends a blank TAN and never
takes "not approved yet" for an approval."""

from __future__ import annotations

import threading
import time
from datetime import timedelta

import pytest

from app.banking.connector import Done, TanRequired
from app.banking.jobs import JobManager, NoBankKey, job_manager
from app.demo_bank.bank import BLZ, PIN, TAN, TAN_METHOD, USER, Behaviour
from app.demo_bank.server import running_bank
from tests.conftest import PIN as APP_PIN
from tests.sync_support import create_connection, wait_for

NEVER = 1_000_000  # app approvals the test bank keeps answering "not yet"


@pytest.fixture
def testbank(monkeypatch):
    monkeypatch.setenv("ZV_FINTS_PRODUCT_ID", "ZVTEST")
    with running_bank(tls=False, behaviour=Behaviour(bookings=5)) as tb:
        yield tb


def connect(client, tb) -> int:
    return create_connection(client, name="Testbank", kind="fints", blz=BLZ, fints_url=tb.url, login=USER,
                             password=PIN, tan_method=TAN_METHOD)


def status_queries(tb) -> int:
    """App-approval status queries the bank answered (a message of HKTAN alone)."""
    return sum(1 for message in tb.bank.log if message == ["HKTAN"])


def until(condition, what: str, timeout: float = 120.0) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


def messages_with(tb, segment: str) -> int:
    return sum(1 for message in tb.bank.log if segment in message)


def worker_of(app, bank_id):
    return job_manager(app).get("sync", bank_id).thread


def waiting_for_the_app(client, tb, *, bank_wait: int = 0) -> int:
    """A sync that waits for an app approval that never comes."""
    tb.behaviour.tan, tb.behaviour.pending_polls, tb.behaviour.wait_seconds = "decoupled", NEVER, bank_wait
    bank_id = connect(client, tb)
    assert client.post(f"/api/banks/{bank_id}/sync").status_code == 200
    waiting = wait_for(client, bank_id, ("tan_required", "done", "error"))
    assert waiting["status"] == "tan_required" and waiting["decoupled"], waiting
    return bank_id


def test_an_app_approval_never_given_expires_while_the_page_keeps_asking(app, logged_in, clock, testbank):
    bank_id = waiting_for_the_app(logged_in, testbank)
    for minute in range(1, 5):
        clock.advance(minutes=1)
        # the page asks for news and has the worker ask the bank again ("Senden" without a code)
        asked = status_queries(testbank)
        assert logged_in.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": "0"}).status_code == 200
        until(lambda: status_queries(testbank) > asked, "no status query after the page's nudge")
        state = logged_in.get(f"/api/banks/{bank_id}/sync/status").json()
        assert state["status"] == "tan_required", (minute, state)
    clock.advance(minutes=1)
    state = logged_in.get(f"/api/banks/{bank_id}/sync/status").json()
    assert state["status"] == "error" and "abgelaufen" in state["message"], state
    worker = worker_of(app, bank_id)
    worker.join(10)
    assert not worker.is_alive()


class SteppedClock:
    """A monotonic clock that moves only when the test says so, and counts how
    often it was read (the waiting worker reads it on every wake-up)."""

    def __init__(self) -> None:
        self.now = 0.0
        self.reads = 0
        self._cond = threading.Condition()

    def __call__(self) -> float:
        with self._cond:
            self.reads += 1
            self._cond.notify_all()
            return self.now

    def advance_to(self, seconds: float) -> None:
        """Moves on and returns once the worker has looked at the clock twice since."""
        with self._cond:
            self.now = seconds
            seen = self.reads
            assert self._cond.wait_for(lambda: self.reads >= seen + 2, timeout=20), "the worker stopped reading"


def test_app_approval_is_asked_for_no_sooner_than_a_second_apart(app, logged_in, testbank):
    # the bank announces no wait at all; the job still waits a second between status queries
    ticks = SteppedClock()
    job_manager(app).monotonic = ticks
    bank_id = waiting_for_the_app(logged_in, testbank, bank_wait=0)
    until(lambda: ticks.reads >= 1, "the worker did not start waiting")  # its wait is counted from 0
    for query, (before, due) in enumerate([(0.99, 1.0), (1.99, 2.0)], start=1):
        ticks.advance_to(before)
        assert status_queries(testbank) == query - 1, f"query {query} sent before {due} s"
        ticks.advance_to(due)
        until(lambda: status_queries(testbank) == query, f"query {query} not sent at {due} s")
    assert logged_in.post(f"/api/banks/{bank_id}/sync/cancel").json() == {"cancelled": True}


def end_by_logout(client, app, clock):
    client.post("/api/auth/logout")


def end_by_idling(client, app, clock):
    job_manager(app).tan_timeout = timedelta(hours=2)  # so that it is the idle session that ends the job
    clock.advance(minutes=31)
    assert client.get("/api/auth/me").status_code == 401


def end_by_pin_change(client, app, clock):
    changed = client.post("/api/auth/change-pin", json={"old_pin": APP_PIN, "new_pin": "2468"})
    assert changed.status_code == 200, changed.text


@pytest.mark.parametrize("end_session", [end_by_logout, end_by_idling, end_by_pin_change])
def test_a_job_whose_session_ended_stops_talking_to_the_bank_on_its_own(app, logged_in, clock, testbank,
                                                                        end_session):
    # the bank asks for a long wait, so the worker sits waiting when the session ends
    bank_id = waiting_for_the_app(logged_in, testbank, bank_wait=60)
    sent = len(testbank.bank.log)
    end_session(logged_in, app, clock)
    # nobody asks for the job's status any more: the worker must notice by itself
    worker = worker_of(app, bank_id)
    worker.join(10)
    assert not worker.is_alive()
    assert testbank.bank.log[sent:] == [["HKEND"]]
    status = job_manager(app).status("sync", bank_id)
    assert status.status == "error" and "Sitzung wurde beendet" in status.message


class _ApprovalThenDone:
    """An operation that waits for one app approval; `poll` waits (at most 10 s)
    for the work given to be done ahead."""

    def __init__(self, ahead_done: threading.Event) -> None:
        self.ahead_done = ahead_done
        self.polled_after_ahead = None

    def start(self):
        return TanRequired("Bitte freigeben", True, "login_tan", poll_after=0.0)

    def poll(self):
        self.polled_after_ahead = self.ahead_done.wait(10)
        return Done(None)


def test_work_given_ahead_is_done_on_a_thread_of_its_own_while_the_job_waits_for_an_approval():
    manager = JobManager()
    ahead_done, seen = threading.Event(), {}
    op = _ApprovalThenDone(ahead_done)

    def ahead():
        seen["thread"] = threading.current_thread().name
        seen["status"] = manager.status("sync", 1).status
        ahead_done.set()

    def work(ctx):
        ctx.while_waiting(ahead)
        ctx.drive(op)

    job = manager.start("sync", 1, lambda: True, work)
    job.thread.join(20)
    assert manager.status("sync", 1).status == "done"
    assert op.polled_after_ahead is True
    assert seen == {"thread": "zv-sync-ahead", "status": "tan_required"}


def test_a_session_without_a_key_starts_no_job():
    manager = JobManager()
    with pytest.raises(NoBankKey):
        manager.start("sync", 1, lambda: False, lambda ctx: pytest.fail("work ran without a key"))
    assert manager.get("sync", 1) is None


@pytest.mark.parametrize("waits_for", ["app approval at login", "TAN for the second account's bookings"])
def test_after_a_cancel_nothing_but_the_dialog_end_reaches_the_bank(app, logged_in, testbank, waits_for):
    if waits_for == "app approval at login":
        bank_id = waiting_for_the_app(logged_in, testbank, bank_wait=60)
    else:
        testbank.behaviour.statement_tan = True
        bank_id = connect(logged_in, testbank)
        logged_in.post(f"/api/banks/{bank_id}/sync")
        for statements_asked in range(2):  # the login's TAN, then the first account's bookings' TAN
            until(lambda: messages_with(testbank, "HKCAZ") == statements_asked, "bookings not asked for")
            wait_for(logged_in, bank_id, ("tan_required",))
            logged_in.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": TAN})
        until(lambda: messages_with(testbank, "HKCAZ") == 2, "second account's bookings not asked for")
        wait_for(logged_in, bank_id, ("tan_required",))
    sent = len(testbank.bank.log)
    assert logged_in.post(f"/api/banks/{bank_id}/sync/cancel").json() == {"cancelled": True}
    worker = worker_of(app, bank_id)
    worker.join(10)
    assert not worker.is_alive()
    assert testbank.bank.log[sent:] == [["HKEND"]]
    late = logged_in.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": TAN})
    assert late.status_code == 409
    assert testbank.bank.log[sent:] == [["HKEND"]]


# --- the connector's TAN loops ---------------------------------------------------------------------

def connector_for_testbank(tb):
    from app.banking.connector import ConnectionInfo
    from app.banking.fints.connector import FintsConnector
    from app.banking.fints.state import MemoryStateStore

    info = ConnectionInfo(id=1, kind="fints", name="Testbank", blz=BLZ, url=tb.url, login=USER,
                          tan_method=TAN_METHOD, connector_kind="python")
    return FintsConnector(info, PIN, state_store=MemoryStateStore(), sleep=lambda s: None)


@pytest.mark.parametrize("blank", ["", "   ", "\t\n"])
def test_a_blank_tan_is_never_sent_the_user_is_asked_again(testbank, blank):
    op = connector_for_testbank(testbank).open_session()
    first = op.start()
    assert isinstance(first, TanRequired) and not first.decoupled
    again = op.submit_tan(blank)
    assert isinstance(again, TanRequired) and not again.decoupled
    assert testbank.bank.tan_attempts == 0
    assert isinstance(op.submit_tan(TAN), Done) and testbank.bank.tan_attempts == 1


def test_a_blank_tan_is_refused_at_the_endpoint(logged_in, testbank):
    bank_id = connect(logged_in, testbank)
    logged_in.post(f"/api/banks/{bank_id}/sync")
    wait_for(logged_in, bank_id, ("tan_required",))
    refused = logged_in.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": "  "})
    assert refused.status_code == 422 and refused.json()["detail"] == "Bitte die TAN eingeben."
    assert testbank.bank.tan_attempts == 0
    logged_in.post(f"/api/banks/{bank_id}/sync/cancel")


@pytest.mark.parametrize("pending_code", ["3956", "3957"])
def test_not_approved_yet_is_never_taken_for_an_approval(testbank, pending_code):
    testbank.behaviour.tan, testbank.behaviour.pending_polls = "decoupled", 2
    testbank.behaviour.pending_code = pending_code
    connector = connector_for_testbank(testbank)
    op = connector.open_session()
    step, waits = op.start(), 0
    while isinstance(step, TanRequired):
        waits += 1
        step = op.poll()
    assert isinstance(step, Done)
    assert (waits, status_queries(testbank)) == (3, 3)  # two "not yet", then the approval
    accounts = connector.accounts().start()  # the bank holds the dialog as authenticated
    assert isinstance(accounts, Done) and len(accounts.value) == 2
    connector.close()
