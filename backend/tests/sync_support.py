"""Helpers of the bank sync tests: create a connection through the API and
follow its sync job until it ends."""

from __future__ import annotations

import time

FINAL = ("done", "error")


def create_connection(client, **fields) -> int:
    response = client.post("/api/banks", json=fields)
    assert response.status_code == 201, response.text
    return response.json()["id"]


def wait_for(client, bank_id: int, states=FINAL, timeout: float = 120.0) -> dict:
    """Polls the status endpoint until the job is in one of `states`. The time-out
    only guards against a hang: on a loaded machine a sync may take many seconds."""
    deadline = time.monotonic() + timeout
    while True:
        status = client.get(f"/api/banks/{bank_id}/sync/status").json()
        if status["status"] in states:
            return status
        assert time.monotonic() < deadline, f"sync still {status['status']}: {status}"
        time.sleep(0.02)


def sync(client, bank_id: int) -> dict:
    response = client.post(f"/api/banks/{bank_id}/sync")
    assert response.status_code == 200, response.text
    return wait_for(client, bank_id)
