"""The service behind its start gate: health answers while the service starts,
every other request waits for the start and then gets the real answer, and a
failed start answers 503 with the German reason; shutdown during the start
lets it finish before the stop."""

from __future__ import annotations

import logging
import shutil
import sqlite3
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest
from fastapi.testclient import TestClient

from app.core.http_guard import LoopbackGuardMiddleware
from app.core.migrate import head_revisions
from app.service_app import build_and_start, stop
from app.service_gate import ServiceGate
from conftest import BASE_URL

# a request waiting for a held start must not have been answered by then
STILL_WAITING_SECONDS = 0.3


@pytest.fixture
def service_env(tmp_path, static_dir, monkeypatch, database_url):
    data = tmp_path / "data"
    monkeypatch.setenv("ZV_DATA_DIR", str(data))
    monkeypatch.setenv("ZV_DATABASE_URL", database_url)
    monkeypatch.setenv("ZV_STATIC_DIR", str(static_dir))
    return data


class HeldStart:
    """The real start, held until `release`."""

    def __init__(self):
        self.released = threading.Event()
        self.service = None

    def __call__(self):
        assert self.released.wait(60), "start never released"
        self.service = build_and_start()
        return self.service

    def release(self):
        self.released.set()


def gated(start) -> LoopbackGuardMiddleware:
    """Assembled as app.main assembles it, with the given start."""
    return LoopbackGuardMiddleware(ServiceGate(start=start, stop=stop))


def test_requests_wait_for_a_held_start_and_then_get_the_real_answer(service_env):
    start = HeldStart()
    with TestClient(gated(start), base_url=BASE_URL) as client, ThreadPoolExecutor(2) as pool:
        status = pool.submit(client.get, "/api/auth/status")
        setup = pool.submit(client.post, "/api/auth/setup", json={"pin": "1234"})
        # the event loop is free while they wait: health answers meanwhile
        assert client.get("/api/health").json() == {"status": "ok"}
        for waiting in (status, setup):
            with pytest.raises(TimeoutError):
                waiting.result(STILL_WAITING_SECONDS)
        start.release()
        assert status.result(60).status_code == 200
        assert setup.result(60).status_code == 201
        assert client.get("/api/auth/status").json() == {"configured": True}
        assert client.get("/api/health").status_code == 200


# The data folder holds a migrated database (see conftest), which each spoils.
def _garbage_database(data):
    (data / "zentavo.db").write_bytes(b"no database here " * 64)


def _database_of_a_newer_version(data):
    with sqlite3.connect(data / "zentavo.db") as db:
        db.execute("UPDATE alembic_version SET version_num = '9999_from_the_future'")


def _data_folder_is_a_file(data):
    shutil.rmtree(data)
    data.write_text("not a folder")


@pytest.mark.sqlite_only
@pytest.mark.parametrize("spoil, detail", [
    (_garbage_database, "Zentavo konnte die Datenbank nicht öffnen: die Datei ist keine Datenbank oder ist beschädigt"),
    (_database_of_a_newer_version,
     "Zentavo konnte die Datenbank nicht öffnen: sie stammt von einer neueren Zentavo-Version"),
    (_data_folder_is_a_file, "Zentavo konnte nicht starten: {data}: dort liegt eine Datei statt eines Ordners"),
])
def test_a_failed_start_answers_503_with_the_german_reason(service_env, spoil, detail, caplog):
    spoil(service_env)
    detail = detail.format(data=service_env)
    with caplog.at_level(logging.ERROR, logger="zentavo"), \
            TestClient(gated(build_and_start), base_url=BASE_URL) as client:
        for path in ("/api/auth/status", "/api/accounts", "/"):
            answer = client.get(path, headers={"Origin": "zv://app"})
            assert answer.status_code == 503
            assert answer.json()["detail"] == detail
            # the page reads the reason across origins
            assert answer.headers["access-control-allow-origin"] == "zv://app"
        health = client.get("/api/health")
        assert health.status_code == 503 and health.json()["detail"] == detail
        assert client.post("/api/auth/setup", json={"pin": "1234"}).status_code == 503
    # the cause is in the log with its traceback, the service's own log is closed again
    assert any(record.exc_info for record in caplog.records if "start failed" in record.getMessage())
    assert not any(isinstance(h, logging.FileHandler) for h in logging.getLogger("zentavo").handlers)


@pytest.mark.sqlite_only
def test_shutdown_during_the_start_lets_it_finish_then_stops(service_env):
    (service_env / "zentavo.db").unlink()  # a first start: it migrates a new database
    start = HeldStart()
    client = TestClient(gated(start), base_url=BASE_URL)
    client.__enter__()
    with ThreadPoolExecutor(1) as pool:
        shutdown = pool.submit(client.__exit__, None, None, None)
        with pytest.raises(TimeoutError):
            shutdown.result(STILL_WAITING_SECONDS)
        start.release()
        shutdown.result(60)
    # the migrations ran to their end and the stop closed what the start opened
    with sqlite3.connect(service_env / "zentavo.db") as db:
        assert {row[0] for row in db.execute("SELECT version_num FROM alembic_version")} == head_revisions()
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    assert not any(isinstance(h, logging.FileHandler) for h in logging.getLogger("zentavo").handlers)
