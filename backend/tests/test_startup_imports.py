"""The service starts without the libraries that only some requests need, and
runs Alembic only when the schema is behind."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

BACKEND_DIR = Path(__file__).resolve().parents[1]

# Loaded on first use by the requests that need them, never at start.
LAZY_MODULES = ["alembic", "mako", "reportlab", "caldav", "icalendar", "fints", "mt940", "sepaxml", "lxml"]


def _run(code: str, env_extra: dict[str, str]) -> dict:
    import os

    env = {**os.environ, **env_extra}
    env.pop("ZV_DATABASE_URL", None)
    done = subprocess.run([sys.executable, "-c", code], cwd=BACKEND_DIR, env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def _loaded_after(statement: str, data_dir: Path) -> list[str]:
    code = (f"import sys, json\n{statement}\n"
            f"print(json.dumps([m for m in {LAZY_MODULES!r} if m in sys.modules]))")
    return _run(code, {"ZV_DATA_DIR": str(data_dir)})


START = ("from fastapi.testclient import TestClient\nimport app.main\n"
         "with TestClient(app.main.app, base_url='http://127.0.0.1:8765') as c:\n"
         "    assert c.get('/api/health').status_code == 200")


def test_import_of_the_app_loads_no_request_only_library(tmp_path):
    assert _loaded_after("import app.main", tmp_path / "data") == []


# Health answers while the service starts: before it, neither FastAPI nor the ORM
# nor any domain is imported. The start is held here so it cannot race the answer.
HEALTH_WHILE_HELD = """
import json, sys, threading
from starlette.testclient import TestClient
import app.main
gate, held = app.main.app.app, threading.Event()
start = gate._start
gate._start = lambda: (held.wait(60), start())[1]
with TestClient(app.main.app, base_url='http://127.0.0.1:8765') as c:
    answer = c.get('/api/health').status_code
    loaded = sorted(m for m in sys.modules if m.split('.')[0] in ('sqlalchemy', 'alembic', 'pydantic', 'fastapi')
                    or m.startswith('app.') and not m.startswith(('app.core', 'app.main', 'app.service_gate',
                                                                   'app.start_failure')))
    held.set()
    assert c.get('/api/auth/status').status_code == 200
print(json.dumps([answer, loaded]))
"""


def test_health_answers_before_the_orm_and_the_domains_are_imported(tmp_path):
    answer, loaded = _run(HEALTH_WHILE_HELD, {"ZV_DATA_DIR": str(tmp_path / "data")})
    assert answer == 200
    assert loaded == []


def test_alembic_runs_only_while_the_schema_is_behind(tmp_path):
    import os
    import sqlite3

    from app.core.migrate import head_revisions

    data = tmp_path / "data"
    # A database left at an early revision is brought to head at start.
    subprocess.run([sys.executable, "-m", "alembic", "upgrade", "0003_rules"], cwd=BACKEND_DIR, check=True,
                   env={**os.environ, "ZV_DATA_DIR": str(data)}, capture_output=True, timeout=120)
    assert "alembic" in _loaded_after(START, data)
    with sqlite3.connect(data / "zentavo.db") as db:
        assert {row[0] for row in db.execute("SELECT version_num FROM alembic_version")} == head_revisions()
    # The next start at head reads the stored revision with plain SQL only.
    assert _loaded_after(START, data) == []


def test_head_found_without_alembic_agrees_with_alembic():
    from alembic.config import Config
    from alembic.script import ScriptDirectory

    from app.core.migrate import MIGRATIONS_DIR, head_revisions

    config = Config()
    config.set_main_option("script_location", str(MIGRATIONS_DIR))
    assert head_revisions() == set(ScriptDirectory.from_config(config).get_heads())


def test_cycle_collection_is_back_on_once_the_app_exists(tmp_path):
    # start-up switches it off while it builds the app; a service left without it would only grow
    assert _run(f"import gc, json\n{START}\nprint(json.dumps(gc.isenabled()))",
                {"ZV_DATA_DIR": str(tmp_path / "data")}) is True
