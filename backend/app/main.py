"""The service's application object: `uvicorn app.main:app` (run in backend/)."""

from __future__ import annotations

import gc

# Importing the service and building its routes makes some 100 000 objects that live
# as long as the process; cycle collections while they are made find nothing to free
# and cost about a tenth of the start. Collection resumes once the app exists.
_collecting = gc.isenabled()
gc.disable()

from contextlib import asynccontextmanager  # noqa: E402

from fastapi import APIRouter, Depends, FastAPI, Request

from app.accounts.router import router as accounts_router
from app.auth.deps import access_guard
from app.auth.router import router as auth_router
from app.backup.router import router as backup_router
from app.banking.fints import settings as fints_settings
from app.banking.jobs import JobRefused, NoBankKey
from app.banks.router import router as banks_router
from app.calendar.router import router as calendar_router
from app.camt.router import router as camt_router
from app.categories.router import router as categories_router
from app import health
from app.core import app_info, spa
from app.core.clock import local_today, system_clock
from app.core.db import SessionLocal
from app.core.errors import error_response, install_error_handlers
from app.core.http_guard import LoopbackGuardMiddleware
from app.lifecycle import start_service, stop_service
from app.core.unparsable_request import answer_unparsable_requests_in_json
from app.demo import service as demo_service
from app.demo.router import router as demo_router
from app.demo_bank.in_app import demo_bank
from app.core.openapi_schema import install_openapi
from app.proof.router import router as proof_router
from app.recurring.router import router as recurring_router
from app.recurring.service import catch_up
from app.reports.router import export_router, router as reports_router
from app.rules.router import router as rules_router
from app.standing_orders import service as standing_orders_service
from app.standing_orders.router import router as standing_orders_router
from app.statement_archive.router import router as statements_router
from app.sync import service as sync_service
from app.sync.router import router as sync_router
from app.transactions.router import router as transactions_router
from app.transfer_pairing.router import router as transfer_pairing_router
from app.transfers import service as transfers_service
from app.transfers.router import router as transfers_router


@asynccontextmanager
async def lifespan(app: FastAPI):
    start_service(app)
    _settle_interrupted_payments(app)
    _catch_up_due_dates(app)
    with SessionLocal() as db:
        demo_service.resume_demo(db)
        db.commit()
    yield
    stop_service(app)
    demo_bank.stop()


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


def create_app() -> FastAPI:
    app = FastAPI(title="Zentavo", lifespan=lifespan, docs_url=None, redoc_url=None, openapi_url=None)
    app.state.clock = system_clock
    app.state.when_bank_deleted = [sync_service.stop_for_deleted_bank]
    fints_settings.serve_own_server(demo_bank.product_for)
    install_error_handlers(app)
    app.add_exception_handler(JobRefused, _job_refused)
    answer_unparsable_requests_in_json()
    install_openapi(app)
    app.add_middleware(LoopbackGuardMiddleware)

    # Every route under /api passes the access guard (session required unless the
    # route is @public; changing methods refused for read-only sessions).
    # Domain routers are included into `api` here, before it is mounted.
    api = APIRouter(dependencies=[Depends(access_guard)])
    api.include_router(health.router)
    api.include_router(app_info.router)
    api.include_router(auth_router, prefix="/auth")
    api.include_router(banks_router)
    api.include_router(demo_router)
    api.include_router(sync_router)
    api.include_router(accounts_router)
    api.include_router(camt_router)
    api.include_router(categories_router)
    # fixed /transactions/... paths before the transactions router's /{tx_id} routes
    api.include_router(calendar_router)
    api.include_router(transfer_pairing_router)
    api.include_router(proof_router)
    api.include_router(transactions_router)
    api.include_router(rules_router)
    api.include_router(transfers_router)
    api.include_router(standing_orders_router)
    api.include_router(recurring_router)
    api.include_router(reports_router)
    api.include_router(export_router)
    api.include_router(statements_router)
    api.include_router(backup_router)
    app.include_router(api, prefix="/api")

    app.include_router(spa.router)  # last: catches every other path
    return app


app = create_app()
if _collecting:
    gc.enable()
