"""The service itself: its routes, what its start does and what its stop undoes.

`app.main` serves it behind the start gate, which builds and starts it on a
thread (`build_and_start`) while the gate already answers health; tests build it
with `create_app` and start it through its lifespan.
"""

from __future__ import annotations

import gc
import logging
from contextlib import asynccontextmanager

from fastapi import APIRouter, Depends, FastAPI, Request

from app.accounts.removal import delete_accounts_of_connection
from app.auth.deps import access_guard
from app.auth.router import router as auth_router
from app.banking.fints import settings as fints_settings
from app.banking.jobs import JobRefused, NoBankKey
from app.banks.dependents import on_connection_delete
from app.categories.dependents import on_category_delete
from app import health
from app.core import app_info, spa
from app.core.clock import local_today, system_clock
from app.core.db import SessionLocal
from app.core.errors import error_response, install_error_handlers
from app.core.http_guard import LoopbackGuardMiddleware
from app.lifecycle import start_service, stop_service
from app.core.unparsable_request import answer_unparsable_requests_in_json
from app.demo import service as demo_service
from app.demo_bank.in_app import demo_bank
from app.core.openapi_schema import install_openapi
from app.route_areas import LoadRouteAreas, RouteAreas, import_all_models
from app.recurring.service import catch_up
from app.standing_orders import service as standing_orders_service
from app.sync import service as sync_service
from app.transactions.removal import delete_bookings_of_connection, open_bookings_of_category
from app.transfers import service as transfers_service

log = logging.getLogger("zentavo")


def start(app: FastAPI) -> None:
    """Opens the database (migrating it), then settles what an earlier process left."""
    start_service(app)
    _settle_interrupted_payments(app)
    _catch_up_due_dates(app)
    with SessionLocal() as db:
        demo_service.resume_demo(db)
        db.commit()


def stop(app: FastAPI) -> None:
    """Undoes what `start` made, also when it got only part of the way."""
    stop_service(app)
    demo_bank.stop()


def build_and_start() -> FastAPI:
    """The whole service, built and started; what a failed start made is undone
    before its error is raised."""
    # Building the service makes some 100 000 objects that live as long as the
    # process; cycle collections while they are made find nothing to free and
    # cost about a tenth of the start.
    collecting = gc.isenabled()
    gc.disable()
    try:
        app = create_app()
    except BaseException:
        log.exception("service could not be built")
        raise
    finally:
        if collecting:
            gc.enable()
    try:
        start(app)
    except BaseException:
        _log_start_failure(app)  # while the service's own log is still open
        stop(app)
        raise
    return app


def _log_start_failure(app: FastAPI) -> None:
    settings = getattr(app.state, "settings", None)
    if settings is None:
        log.exception("service start failed before its settings were read")
        return
    # the kind of database only: a server's address may carry a password
    log.exception("service start failed (data folder %s, database %s)",
                  settings.data_dir, settings.database_url.split(":", 1)[0])


@asynccontextmanager
async def lifespan(app: FastAPI):
    start(app)
    yield
    stop(app)


def _settle_interrupted_payments(app: FastAPI) -> None:
    """Payment jobs an earlier process left unfinished end now, once, before any
    job of this process starts (nothing is ever sent again by itself)."""
    with SessionLocal() as db:
        for record in (transfers_service.RECORD, standing_orders_service.RECORD):
            record.settle_interrupted(db, app.state.clock())
        db.commit()


async def _job_refused(_request: Request, exc: JobRefused):
    """The job manager's refusals: no key for bank work is a 403, an answer
    nothing waits for (TAN, payee decision) a 409."""
    return error_response(403 if isinstance(exc, NoBankKey) else 409, exc.message_de)


def _catch_up_due_dates(app: FastAPI) -> None:
    """Stores the due dates of recurring payments booked meanwhile; reads count
    them on the fly, so this only keeps the stored dates close."""
    with SessionLocal() as db:
        catch_up(db, local_today(app.state.clock))
        db.commit()


def _connect_removals() -> None:
    """Lower packages clean up the rows of higher ones that point at a deleted
    row through these hooks, inside the deleting transaction: a connection takes
    its bookings, then its accounts; a category releases its bookings. They hold
    for the process (scripts calling the services too); registering twice is a no-op."""
    on_connection_delete(delete_bookings_of_connection)
    on_connection_delete(delete_accounts_of_connection)
    on_category_delete(open_bookings_of_category)


def create_app() -> FastAPI:
    import_all_models()  # the mappers name each other: every model is there before the first query
    app = FastAPI(title="Zentavo", lifespan=lifespan, docs_url=None, redoc_url=None, openapi_url=None)
    app.state.clock = system_clock
    app.state.when_bank_deleted = [sync_service.stop_for_deleted_bank]
    _connect_removals()
    fints_settings.serve_own_server(demo_bank.product_for)
    install_error_handlers(app)
    app.add_exception_handler(JobRefused, _job_refused)
    answer_unparsable_requests_in_json()

    # Every route under /api passes the access guard (session required unless the
    # route is @public; changing methods refused for read-only sessions).
    # What the page asks first is here from the start; the domain areas are
    # included into `api` by the first request that reaches each (app/route_areas.py).
    api = APIRouter(dependencies=[Depends(access_guard)])
    api.include_router(health.router)
    api.include_router(app_info.router)
    api.include_router(auth_router, prefix="/auth")
    app.include_router(api, prefix="/api")
    areas = RouteAreas(api)
    app.add_middleware(LoadRouteAreas, areas=areas)
    app.add_middleware(LoopbackGuardMiddleware)  # outermost: a refused request loads nothing
    install_openapi(app, load_routes=areas.load_all)

    app.include_router(spa.router)  # last: catches every other path
    return app
