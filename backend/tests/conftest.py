"""Shared fixtures: each test gets the real app on a fresh SQLite file in tmp_path.

client           TestClient on a fresh data dir (not yet set up), Host 127.0.0.1:<PORT>
logged_in        client after /auth/setup and /auth/login with PIN, session cookie set
readonly_client  a second client on the same app, logged in with READONLY_PIN
db               SQLAlchemy session on the same database
clock            the app's clock, a ManualClock that tests move forward

On SQLite each test's database file is a copy of one the session migrated
once (the start finds the schema current and skips Alembic, as it does for an
existing installation); tests that start from an empty or older file make it
themselves. With ZV_TEST_DATABASE_URL (a PostgreSQL maintenance database, as
scripts/with_postgres.sh sets it) every test gets a fresh PostgreSQL database
instead, copied from a template that has the migrations applied; tests marked
`sqlite_only` (they look at the database file itself) are skipped then.
"""

from __future__ import annotations

import itertools
import os
import shutil
from datetime import UTC, datetime, timedelta

import pytest
from fastapi.testclient import TestClient

PORT = 8765
BASE_URL = f"http://127.0.0.1:{PORT}"
PIN = "1234"
READONLY_PIN = "9876"


class ManualClock:
    def __init__(self) -> None:
        self.now = datetime(2026, 3, 1, 9, 0, tzinfo=UTC)

    def __call__(self) -> datetime:
        return self.now

    def advance(self, **delta) -> None:
        self.now += timedelta(**delta)


@pytest.fixture(autouse=True)
def cheap_argon2(monkeypatch):
    """Argon2 at its cheapest: the same code path, parameters stored with the salt
    as always, but tests do not spend 64 MiB and a tenth of a second per PIN check."""
    from argon2 import PasswordHasher, profiles

    from app.core import crypto

    monkeypatch.setattr(crypto, "_ARGON2", profiles.CHEAPEST)
    monkeypatch.setattr(crypto, "_pin_hasher", PasswordHasher.from_parameters(profiles.CHEAPEST))


@pytest.fixture
def short_busy_wait(monkeypatch):
    """Writes give up on a held database after 0.3 s instead of 5 s; ask for it before
    the app starts (the time-out is set on each new database connection)."""
    from app.core import db as core_db

    monkeypatch.setattr(core_db, "BUSY_TIMEOUT_MS", 300)


@pytest.fixture
def static_dir(tmp_path):
    static = tmp_path / "static"
    (static / "_app").mkdir(parents=True)
    (static / "index.html").write_text("<!doctype html><title>Zentavo</title>")
    (static / "_app" / "app.js").write_text("console.log('zv')")
    return static


PG_ADMIN_URL = os.environ.get("ZV_TEST_DATABASE_URL")


def pytest_configure(config):
    config.addinivalue_line("markers", "sqlite_only: looks at the SQLite file; skipped on PostgreSQL")


def pytest_collection_modifyitems(config, items):
    if PG_ADMIN_URL:
        skip = pytest.mark.skip(reason="prüft die SQLite-Datei selbst")
        for item in items:
            if "sqlite_only" in item.keywords:
                item.add_marker(skip)


def _pg_admin():
    from sqlalchemy import create_engine
    from sqlalchemy.pool import NullPool

    return create_engine(PG_ADMIN_URL, isolation_level="AUTOCOMMIT", poolclass=NullPool)


def _pg_url(name: str) -> str:
    from sqlalchemy.engine import make_url

    return make_url(PG_ADMIN_URL).set(database=name).render_as_string(hide_password=False)


@pytest.fixture(scope="session")
def sqlite_template(tmp_path_factory):
    """A SQLite file with the schema of today's migrations, copied for each test."""
    if PG_ADMIN_URL:
        return None
    from tests.sqlite_template import write_sqlite_template

    path = tmp_path_factory.mktemp("template") / "zentavo.db"
    write_sqlite_template(path)
    return path


@pytest.fixture(scope="session")
def pg_template():
    """A database with the schema of today's migrations, copied for each test."""
    if not PG_ADMIN_URL:
        yield None
        return
    from sqlalchemy import create_engine, text

    from app.core.migrate import upgrade_to_head

    name = f"zv_template_{os.getpid()}"
    admin = _pg_admin()
    with admin.connect() as conn:
        conn.execute(text(f'DROP DATABASE IF EXISTS "{name}"'))
        conn.execute(text(f'CREATE DATABASE "{name}"'))
    engine = create_engine(_pg_url(name))
    upgrade_to_head(engine)
    engine.dispose()
    yield name
    with admin.connect() as conn:
        conn.execute(text(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)'))
    admin.dispose()


_database_numbers = itertools.count(1)


@pytest.fixture
def database_url(pg_template, sqlite_template, tmp_path):
    """The URL of a fresh database with today's schema and no data: a SQLite file in
    the data folder, or a PostgreSQL database, each copied from the session's template
    (the PostgreSQL one is dropped after the test)."""
    if pg_template is None:
        path = tmp_path / "data" / "zentavo.db"
        path.parent.mkdir(mode=0o700, exist_ok=True)
        shutil.copyfile(sqlite_template, path)
        yield f"sqlite:///{path}"
        return
    from sqlalchemy import text

    name = f"zv_test_{os.getpid()}_{next(_database_numbers)}"
    admin = _pg_admin()
    with admin.connect() as conn:
        conn.execute(text(f'CREATE DATABASE "{name}" TEMPLATE "{pg_template}"'))
    yield _pg_url(name)
    from app.core import db as core_db

    if core_db._engine is not None:
        core_db._engine.dispose()
    with admin.connect() as conn:
        conn.execute(text(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)'))
    admin.dispose()


@pytest.fixture
def app(tmp_path, static_dir, monkeypatch, database_url):
    monkeypatch.setenv("ZV_DATA_DIR", str(tmp_path / "data"))
    monkeypatch.setenv("ZV_DATABASE_URL", database_url)
    monkeypatch.setenv("ZV_STATIC_DIR", str(static_dir))
    monkeypatch.setenv("ZV_SESSION_IDLE_MINUTES", "30")
    from app.service_app import create_app

    application = create_app()
    application.state.clock = ManualClock()
    return application


@pytest.fixture
def clock(app) -> ManualClock:
    return app.state.clock


@pytest.fixture
def client(app):
    with TestClient(app, base_url=BASE_URL) as test_client:
        yield test_client


def new_client(app) -> TestClient:
    """Another browser on the same running app (own cookie jar, no second start-up)."""
    return TestClient(app, base_url=BASE_URL)


@pytest.fixture
def logged_in(client):
    assert client.post("/api/auth/setup", json={"pin": PIN}).status_code == 201
    assert client.post("/api/auth/login", json={"pin": PIN}).status_code == 200
    return client


@pytest.fixture
def readonly_client(app, logged_in):
    assert logged_in.post("/api/auth/readonly/setup", json={"pin": READONLY_PIN}).status_code == 200
    other = new_client(app)
    response = other.post("/api/auth/login", json={"pin": READONLY_PIN})
    assert response.status_code == 200 and response.json() == {"readonly": True}
    return other


@pytest.fixture
def db(client):
    from app.core.db import SessionLocal

    session = SessionLocal()
    yield session
    session.close()
