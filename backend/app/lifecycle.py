"""What happens when the service starts and stops."""

from __future__ import annotations

import gc
import logging
from datetime import timedelta

from fastapi import FastAPI

from app.auth.resume import purge_expired
from app.auth.sessions import SessionStore
from app.core.config import load_settings
from app.core.data_dir import secure_data_dir
from app.core.db import SessionLocal, init_engine
from app.core.logging_setup import start_file_log, stop_file_log
from app.core.migrate import upgrade_to_head

log = logging.getLogger("zentavo")


def start_service(app: FastAPI) -> None:
    """Reads the settings, opens the database, applies migrations, starts the session store."""
    settings = app.state.settings = load_settings()
    problems = secure_data_dir(settings.data_dir)
    app.state.log_handler = start_file_log(settings.data_dir)
    for problem in problems:
        log.warning("data folder cannot be made private: %s", problem)
    engine = app.state.engine = init_engine(settings)
    upgrade_to_head(engine)
    with SessionLocal() as db:  # parked sessions left over from an aborted update
        purge_expired(db, app.state.clock())
        db.commit()
    app.state.sessions = SessionStore(timedelta(minutes=settings.session_idle_minutes))
    _freeze_startup_objects()
    log.info("service ready, data in %s", settings.data_dir)


def _freeze_startup_objects() -> None:
    """Moves what start-up made (modules, routes, models: some 100 000 objects)
    out of the cycle collector's reach. Each full collection otherwise walks them
    all, stopping every thread for some 100 ms, and a bank sync storing thousands
    of bookings sets off several; the page's requests would wait them out. Done
    once per process; objects made later are collected as before."""
    global _startup_frozen
    if not _startup_frozen:
        gc.freeze()
        _startup_frozen = True


_startup_frozen = False


def stop_service(app: FastAPI) -> None:
    """Ends what start_service made; after a failed start only what it got to."""
    state = app.state
    jobs = getattr(state, "jobs", None)
    if jobs is not None:  # bank dialogs are closed before the keys go
        jobs.shutdown()
    if hasattr(state, "sessions"):
        state.sessions.close_all()  # keys leave memory with the sessions
    if hasattr(state, "engine"):
        state.engine.dispose()
    log.info("service stopped")
    if hasattr(state, "log_handler"):
        stop_file_log(state.log_handler)
