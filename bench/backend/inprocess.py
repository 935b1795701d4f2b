"""The backend in this process with a logged-in client and a connection to the FinTS test bank:
the start the FinTS benchmarks share (their timers patch functions of this same process)."""

from __future__ import annotations

import os
from contextlib import contextmanager
from pathlib import Path

PIN = "bench-1234"


@contextmanager
def logged_in_client(tmp: str, **env: str):
    """A TestClient of a fresh service whose data lives in `tmp`, after PIN set-up and login."""
    from fastapi.testclient import TestClient

    os.environ.update({"ZV_DATA_DIR": str(Path(tmp) / "data"), "ZV_STATIC_DIR": str(Path(tmp) / "static"),
                       "ZV_FINTS_PRODUCT_ID": "ZENTAVOBENCH", **env})
    os.environ.pop("ZV_DATABASE_URL", None)
    (Path(tmp) / "static").mkdir()
    (Path(tmp) / "static" / "index.html").write_text("<!doctype html><title>Zentavo</title>")
    from app.service_app import create_app

    with TestClient(create_app(), base_url="http://127.0.0.1:8765") as client:
        assert client.post("/api/auth/setup", json={"pin": PIN}).status_code == 201
        assert client.post("/api/auth/login", json={"pin": PIN}).status_code == 200
        yield client


def add_test_bank_connection(client, url: str) -> int:
    """Creates the bank connection with the test bank's login; returns its id."""
    from app.demo_bank import bank as testbank

    created = client.post("/api/banks", json={
        "name": "Testbank", "kind": "fints", "blz": testbank.BLZ, "fints_url": url,
        "login": testbank.USER, "password": testbank.PIN, "tan_method": testbank.TAN_METHOD,
        "connector_kind": "python"})
    assert created.status_code == 201, created.text
    return created.json()["id"]
