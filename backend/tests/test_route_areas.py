"""Domain routes are included by the first request to their area; the service
starts without importing them."""

from __future__ import annotations

from pathlib import Path

import pytest
from fastapi import APIRouter

from app.route_areas import AREAS, load_router
from tests.test_startup_imports import _run

APP_DIR = Path(__file__).resolve().parents[1] / "app"
EAGER_ROUTERS = {"app.auth.router:router"}  # the login screen's requests need it at once


@pytest.mark.parametrize("segment", sorted(AREAS))
def test_every_router_of_an_area_stays_under_its_segment(segment):
    # a path outside the segment would be missing until some other area happened to load it
    for target in AREAS[segment]:
        for route in load_router(target).routes:
            assert route.path == f"/{segment}" or route.path.startswith(f"/{segment}/"), (target, route.path)


def test_every_domain_router_belongs_to_an_area():
    listed = {target for targets in AREAS.values() for target in targets} | EAGER_ROUTERS
    found = set()
    for path in APP_DIR.glob("*/router.py"):
        module = f"app.{path.parent.name}.router"
        for name, value in vars(__import__(module, fromlist=["_"])).items():
            if isinstance(value, APIRouter) and value.routes:
                found.add(f"{module}:{name}")
    assert found == listed


def test_start_imports_no_area_and_a_request_brings_its_area(tmp_path):
    loaded = _run(
        "import json, sys\nfrom fastapi.testclient import TestClient\nimport app.main\n"
        "before = sorted(m for m in sys.modules if m.endswith('.router') and m != 'app.auth.router')\n"
        "with TestClient(app.main.app, base_url='http://127.0.0.1:8765') as c:\n"
        "    assert c.get('/api/health').status_code == 200\n"
        "    at_health = 'app.reports.router' in sys.modules\n"
        "    answers = [c.get(p).status_code for p in ('/api/reports/years', '/api/reports/nothing', '/api/nothing')]\n"
        "    import threading\n"
        "    for thread in threading.enumerate():\n"
        "        if thread.name == 'route-areas': thread.join()\n"
        "    later = [c.get(p).status_code for p in ('/api/banks', '/api/transactions/calendars')]\n"
        "print(json.dumps([before, at_health, answers, later, sorted(m for m in sys.modules if m.endswith('.router'))]))",
        {"ZV_DATA_DIR": str(tmp_path / "data")})
    before, at_health, answers, later, routers = loaded
    assert before == [] and not at_health
    # the guard answers the report route (no session), an unknown path of the area and outside is 404
    assert answers == [401, 404, 404]
    # the first request beyond health had the other areas load beside it
    assert later == [401, 401]
    assert routers == sorted({target.split(":")[0] for targets in AREAS.values() for target in targets}
                             | {"app.auth.router"})

