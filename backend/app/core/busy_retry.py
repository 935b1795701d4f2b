"""Background work waits for a busy database instead of failing.

A request that finds the database busy (another writer held it past the bounded
wait) is answered 503 and sent again by the user. A bank job has no one to send it
again: its bookings came from the bank, its order may already be at the bank. So
each short database step of a job runs again, after a pause, while the database
stays busy. A step is one transaction of its own, rolled back when it fails, so
running it again is safe.
"""

from __future__ import annotations

import functools
import logging
import time
from collections.abc import Callable
from typing import ParamSpec, TypeVar

from sqlalchemy.exc import DBAPIError

from app.core.errors import database_busy

log = logging.getLogger("zentavo.db")

ATTEMPTS = 6  # each attempt already waits up to the busy timeout for the other writer
PAUSE_SECONDS = 1.0
pause = time.sleep  # replaced in tests to see the retry happen

P = ParamSpec("P")
T = TypeVar("T")


def retried_when_busy(step: Callable[P, T]) -> Callable[P, T]:
    """Runs the step again, up to ATTEMPTS times, while it fails on a busy database."""

    @functools.wraps(step)
    def run(*args: P.args, **kwargs: P.kwargs) -> T:
        for attempt in range(1, ATTEMPTS + 1):
            try:
                return step(*args, **kwargs)
            except DBAPIError as exc:
                if attempt == ATTEMPTS or not database_busy(exc):
                    raise
                log.warning("database busy in %s (attempt %d of %d), trying again", step.__qualname__, attempt,
                            ATTEMPTS)
                pause(PAUSE_SECONDS * attempt)
        raise AssertionError("unreachable")

    return run
