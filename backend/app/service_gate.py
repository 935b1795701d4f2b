"""Answers health from the moment the server takes requests, while the service
itself is built and started on a thread beside it.

The start (importing the ORM and the domains, opening and migrating the
database, settling what an earlier process left) overlaps the window's and the
page's own loading. Every other request is taken at once and waits, without
holding the event loop, until the start has finished; no request ever reaches
a service that is half started. After a failed start health answers 503 and
every other request 503 with the German reason.
"""

from __future__ import annotations

import asyncio
import logging
import threading
from collections.abc import Callable
from concurrent.futures import Future

from starlette.responses import JSONResponse
from starlette.types import ASGIApp, Receive, Scope, Send

from app.core.json_error import error_response
from app.start_failure import start_failure_message

HEALTH_PATH = "/api/health"
# Shutdown waits this long for a start still running (a migration ends or rolls
# back as a whole); a start stuck longer is left to end with the process.
SHUTDOWN_WAIT_SECONDS = 30

log = logging.getLogger("zentavo")


def _asks_health(scope: Scope) -> bool:
    return scope["type"] == "http" and scope["path"] == HEALTH_PATH and scope["method"] in ("GET", "HEAD")


class ServiceGate:
    """ASGI app in front of the service that `start` builds and starts (on a
    thread) and `stop` ends at shutdown."""

    def __init__(self, start: Callable[[], ASGIApp], stop: Callable[[ASGIApp], None]):
        self._start = start
        self._stop = stop
        self._lock = threading.Lock()
        self._started: Future | None = None
        self._failure: str | None = None

    def begin(self) -> Future:
        """Starts the service once; the server's lifespan calls it, a first request too."""
        with self._lock:
            if self._started is None:
                started: Future = Future()
                started.set_running_or_notify_cancel()  # a waiter that goes away cannot cancel it
                threading.Thread(target=self._run_start, args=(started,), name="service-start",
                                 daemon=True).start()
                self._started = started
            return self._started

    def _run_start(self, started: Future) -> None:
        try:
            service = self._start()
        except BaseException as exc:  # every failure is reported to the waiting requests
            self._failure = start_failure_message(exc)
            # the start logs its own failure with the traceback; this is what requests are told
            log.error("service not started, requests are answered: %s", self._failure)
            started.set_exception(exc)
            return
        started.set_result(service)

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if scope["type"] == "lifespan":
            await self._lifespan(receive, send)
            return
        started = self.begin()
        if _asks_health(scope) and not started.done():
            await JSONResponse({"status": "ok"})(scope, receive, send)
            return
        try:
            service = await asyncio.wrap_future(started)
        except Exception:
            await self._refuse(scope, receive, send)
            return
        await service(scope, receive, send)

    async def _refuse(self, scope: Scope, receive: Receive, send: Send) -> None:
        if scope["type"] == "http":
            await error_response(503, self._failure)(scope, receive, send)
        elif scope["type"] == "websocket":
            await send({"type": "websocket.close", "code": 1011})

    async def _lifespan(self, receive: Receive, send: Send) -> None:
        while True:
            message = await receive()
            if message["type"] == "lifespan.startup":
                self.begin()
                await send({"type": "lifespan.startup.complete"})
            elif message["type"] == "lifespan.shutdown":
                await self._shut_down()
                await send({"type": "lifespan.shutdown.complete"})
                return

    async def _shut_down(self) -> None:
        """Waits for a start still running, so a migration is never cut off by the
        stop, then ends the service."""
        started = self._started
        if started is None:
            return
        try:
            service = await asyncio.wait_for(asyncio.shield(asyncio.wrap_future(started)),
                                             SHUTDOWN_WAIT_SECONDS)
        except TimeoutError:
            log.error("service start still running after %s s at shutdown; left to end with the process",
                      SHUTDOWN_WAIT_SECONDS)
            return
        except Exception:
            return  # the failed start undid what it made
        self._stop(service)
