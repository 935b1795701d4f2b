"""The service's application object: `uvicorn app.main:app` (run in backend/).

Only the start gate and the transport guard are imported here, so health answers
as soon as the server takes requests; the service itself (the ORM, the domains,
the database) is built and started on a thread behind the gate.
"""

from __future__ import annotations

import gc
import logging

from app.core.http_guard import LoopbackGuardMiddleware
from app.service_gate import ServiceGate

log = logging.getLogger("zentavo")


def _build_and_start():
    # Its import makes most of the objects that live as long as the process; cycle
    # collections meanwhile find nothing to free (see build_and_start).
    collecting = gc.isenabled()
    gc.disable()
    try:
        from app.service_app import build_and_start
    except BaseException:
        log.exception("service could not be loaded")
        raise
    finally:
        if collecting:
            gc.enable()
    return build_and_start()


def _stop(service) -> None:
    from app.service_app import stop

    stop(service)


app = LoopbackGuardMiddleware(ServiceGate(start=_build_and_start, stop=_stop))
