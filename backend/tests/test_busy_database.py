"""Writes meeting a busy database: a bounded wait, then 503 with Retry-After, never
500; a large import holds the write lock only briefly and loses nothing."""

import socket
import threading
import time
from contextlib import contextmanager
from datetime import date, timedelta

import httpx
import pytest
import uvicorn
from fastapi.testclient import TestClient
from sqlalchemy import create_engine, func, select, text

from conftest import BASE_URL, PIN
from test_banks import seed_account, seed_bank, seed_transaction
from test_camt_parser import IBAN, camt_document, camt_entry
from app.transactions.models import Transaction

BUSY = "Die Datenbank ist gerade beschäftigt — bitte gleich noch einmal."


def _hold_write_lock(database_url: str):
    """Another process's long write: holds the lock on the whole bookings table."""
    engine = create_engine(database_url)
    conn = engine.connect()
    if engine.dialect.name == "sqlite":
        conn.exec_driver_sql("BEGIN IMMEDIATE")
    else:
        conn.execute(text("LOCK TABLE transactions IN EXCLUSIVE MODE"))
    return engine, conn


def test_write_against_a_held_lock_answers_503_after_a_bounded_wait(app, database_url, monkeypatch):
    from app.core import db as core_db

    monkeypatch.setattr(core_db, "BUSY_TIMEOUT_MS", 300)
    with TestClient(app, base_url=BASE_URL) as client:
        client.post("/api/auth/setup", json={"pin": PIN})
        client.post("/api/auth/login", json={"pin": PIN})
        with core_db.SessionLocal() as db:
            tx = seed_transaction(db, seed_account(db, seed_bank(db).id).id)
        category = client.get("/api/categories").json()[0]["id"]
        engine, holder = _hold_write_lock(database_url)
        try:
            started = time.monotonic()
            busy = client.patch(f"/api/transactions/{tx.id}", json={"category_id": category, "reviewed": True})
            waited = time.monotonic() - started
            assert (busy.status_code, busy.json(), busy.headers["retry-after"]) == (503, {"detail": BUSY}, "2")
            assert 0.25 < waited < 4
            assert client.get("/api/transactions").status_code == 200  # reading goes on meanwhile
        finally:
            holder.rollback()
            holder.close()
            engine.dispose()
        again = client.patch(f"/api/transactions/{tx.id}", json={"category_id": category, "reviewed": True})
        assert again.status_code == 200 and again.json()["category_id"] == category


@pytest.fixture
def live_backend(app):
    """The app under uvicorn on a free port, so requests really run side by side."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = uvicorn.Server(uvicorn.Config(app, host="127.0.0.1", port=port, log_level="warning"))
    thread = threading.Thread(target=server.run, daemon=True)
    thread.start()
    deadline = time.monotonic() + 30
    while not server.started:
        assert time.monotonic() < deadline and thread.is_alive(), "backend did not start"
        time.sleep(0.05)
    yield f"http://127.0.0.1:{port}"
    server.should_exit = True
    thread.join(timeout=30)


@contextmanager
def _logged_in(base: str):
    with httpx.Client(base_url=base, timeout=120) as client:
        client.post("/api/auth/login", json={"pin": PIN}).raise_for_status()
        yield client


BOOKINGS = 20_000


def test_large_import_beside_readers_and_a_patch_every_200_ms(live_backend):
    from app.core.db import SessionLocal

    with httpx.Client(base_url=live_backend) as owner:
        assert owner.post("/api/auth/setup", json={"pin": PIN}).status_code == 201
    with SessionLocal() as db:
        account = seed_account(db, seed_bank(db).id, iban=IBAN)
        to_patch = [seed_transaction(db, account.id, date(2025, 1, 1), f"-{n}.00").id for n in range(1, 301)]
    with _logged_in(live_backend) as client:
        categories = [c["id"] for c in client.get("/api/categories").json()[:2]]
    first = date(2024, 1, 1)
    statement = camt_document([{"iban": IBAN, "entries": [
        camt_entry(f"-{1 + n % 5000}.{n % 100:02d}", (first + timedelta(days=n % 700)).isoformat(),
                   counterparty=f"Händler {n % 300}", purpose=f"Rechnung {n}") for n in range(BOOKINGS)]}])

    importing = threading.Event()
    importing.set()
    outcome: dict = {}
    reads: list[int] = []
    patches: list[tuple[int, int, httpx.Response]] = []

    def run_import():
        try:
            with _logged_in(live_backend) as client:
                outcome["import"] = client.post(f"/api/accounts/{account.id}/import-camt",
                                                files={"file": ("gross.xml", statement, "application/xml")})
        finally:
            importing.clear()

    def read():
        with _logged_in(live_backend) as client:
            while importing.is_set():
                reads.append(client.get("/api/transactions", params={"account_ids": account.id}).status_code)
                reads.append(client.get("/api/accounts").status_code)

    def patch():
        with _logged_in(live_backend) as client:
            n = 0
            while importing.is_set() and n < len(to_patch):
                tx_id, category = to_patch[n], categories[n % 2]
                patches.append((tx_id, category, client.patch(f"/api/transactions/{tx_id}",
                                                              json={"category_id": category, "reviewed": True})))
                n += 1
                time.sleep(0.2)

    workers = [threading.Thread(target=f) for f in (run_import, read, read, patch)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(timeout=300)

    assert outcome["import"].status_code == 200, outcome["import"].text
    assert outcome["import"].json()["new_transactions"] == BOOKINGS
    assert reads and set(reads) == {200}
    assert len(patches) >= 3, "the import ended before the changes could meet it"
    statuses = {response.status_code for _, _, response in patches}
    assert statuses <= {200, 503}, [r.text for _, _, r in patches if r.status_code not in (200, 503)]
    for _, _, response in patches:
        if response.status_code == 503:
            assert response.json() == {"detail": BUSY} and response.headers["retry-after"]
    with SessionLocal() as db:
        stored = dict(db.execute(select(Transaction.id, Transaction.category_id)
                                 .where(Transaction.id.in_(to_patch))).all())
        for tx_id, category, response in patches:
            assert stored[tx_id] == (category if response.status_code == 200 else None), tx_id
        assert db.scalar(select(func.count()).select_from(Transaction)) == BOOKINGS + len(to_patch)
