"""Shared fixtures: each test gets the real app on a fresh SQLite file in tmp_path.

client           TestClient on a fresh data dir (not yet set up), Host 127.0.0.1:<PORT>
logged_in        client after /auth/setup and /auth/login with PIN, session cookie set
readonly_client  a second client on the same app, logged in with READONLY_PIN
db               SQLAlchemy session on the same database
clock            the app's clock, a ManualClock that tests move forward
"""

from __future__ import annotations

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
def static_dir(tmp_path):
    static = tmp_path / "static"
    (static / "_app").mkdir(parents=True)
    (static / "index.html").write_text("<!doctype html><title>Zentavo</title>")
    (static / "_app" / "app.js").write_text("console.log('zv')")
    return static


@pytest.fixture
def app(tmp_path, static_dir, monkeypatch):
    monkeypatch.setenv("ZV_DATA_DIR", str(tmp_path / "data"))
    monkeypatch.delenv("ZV_DATABASE_URL", raising=False)
    monkeypatch.setenv("ZV_STATIC_DIR", str(static_dir))
    monkeypatch.setenv("ZV_SESSION_IDLE_MINUTES", "30")
    from app.main import create_app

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
