"""The API's domain areas, each imported when a request first reaches it.

The page's first requests (health, app info, login) need none of them, and
importing every domain with its schemas and services is the larger part of the
service's start. Once the page asks for more than health, the rest loads in a
background thread while the user types the PIN. Every model module is imported at start all the same: the
mappers refer to each other by name, and some register their encrypted columns.

An area is the first path segment under /api (`/api/reports/...` -> `reports`);
every router of an area names its paths under that segment (a test holds them to
it), so routes of different areas never compete for a path. The routers of one
area are included together, in the order given, which decides between their
paths (fixed `/transactions/...` paths before `/transactions/{tx_id}`).
"""

from __future__ import annotations

import gc
import importlib
import logging
import threading
from pathlib import Path

from fastapi import APIRouter

import app as app_package

# segment under /api -> "module:router" in the order they are included
AREAS: dict[str, tuple[str, ...]] = {
    "banks": ("app.banks.router:router", "app.sync.router:router"),
    "demo": ("app.demo.router:router",),
    "accounts": ("app.accounts.router:router", "app.camt.router:router"),
    "categories": ("app.categories.router:router",),
    "transactions": ("app.calendar.router:router", "app.transfer_pairing.router:router",
                     "app.proof.router:router", "app.transactions.router:router"),
    "rules": ("app.rules.router:router",),
    "transfer": ("app.transfers.router:router",),
    "standing-orders": ("app.standing_orders.router:router",),
    "recurring": ("app.recurring.router:router",),
    "reports": ("app.reports.router:router",),
    "export": ("app.reports.router:export_router",),
    "statements": ("app.statement_archive.router:router",),
    "backup": ("app.backup.router:router",),
}

API_PREFIX = "/api/"
HEALTH_PATH = "/api/health"  # asked over and over while the host waits for the service

log = logging.getLogger("zentavo")


def import_all_models() -> None:
    for path in sorted(Path(app_package.__file__).parent.glob("*/models.py")):
        importlib.import_module(f"app.{path.parent.name}.models")


def load_router(target: str) -> APIRouter:
    module, name = target.split(":")
    return getattr(importlib.import_module(module), name)


def _freeze_loaded_areas() -> None:
    """The areas' modules and routes live as long as the process: like what the
    start made, they leave the cycle collector's reach, so its full collections
    during a large bank sync do not walk them. Once per process."""
    global _areas_frozen
    if not _areas_frozen:
        gc.freeze()
        _areas_frozen = True


_areas_frozen = False


class RouteAreas:
    """Includes an area's routers into `api` on the first request that reaches it."""

    def __init__(self, api: APIRouter, areas: dict[str, tuple[str, ...]] = AREAS):
        self._api = api
        self._pending = dict(areas)
        self._lock = threading.Lock()
        self._warming = False

    def load_for(self, path: str) -> None:
        if path.startswith(API_PREFIX):
            segment = path[len(API_PREFIX):].split("/", 1)[0]
            if segment in self._pending:
                self._load(segment)

    def load_all(self) -> None:
        """Every area, for what needs the whole route table (the API description)."""
        for segment in list(self._pending):
            self._load(segment)

    def load_rest_in_background(self) -> None:
        """Once the page asks for more than health (it stands, the user is about to
        type the PIN), the other areas load beside, so the screens after the login
        do not wait for them."""
        with self._lock:
            if self._warming:
                return
            self._warming = True
        threading.Thread(target=self._load_rest, name="route-areas", daemon=True).start()

    def _load_rest(self) -> None:
        try:
            self.load_all()
        except Exception:  # a request to the area loads it again and reports the error
            log.exception("route areas could not be loaded in advance")
            return
        _freeze_loaded_areas()

    def _load(self, segment: str) -> None:
        with self._lock:  # two first requests to one area include it once
            targets = self._pending.get(segment)
            if targets is None:
                return
            routers = [load_router(target) for target in targets]
            for router in routers:
                self._api.include_router(router)
            del self._pending[segment]


class LoadRouteAreas:
    """ASGI middleware: makes sure the area of a request's path is there before routing."""

    def __init__(self, app, areas: RouteAreas):
        self.app = app
        self.areas = areas

    async def __call__(self, scope, receive, send):
        if scope["type"] == "http":
            self.areas.load_for(scope["path"])
            if scope["path"] != HEALTH_PATH:
                self.areas.load_rest_in_background()
        await self.app(scope, receive, send)
