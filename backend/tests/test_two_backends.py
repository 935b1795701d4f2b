"""Two backend processes on one database (the owner's and the tax adviser's
machine, or two windows): changes made through one are never undone by the other."""

import os
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import httpx
import pytest
from sqlalchemy import create_engine, select
from sqlalchemy.orm import Session

from conftest import PIN
from test_banks import seed_account, seed_bank
from test_camt_parser import IBAN, camt_document, camt_entry
from app.transactions.models import Transaction

BACKEND = Path(__file__).resolve().parents[1]
BOOKINGS = 1500


def _start_backend(tmp_path: Path, name: str, database_url: str, static_dir: Path) -> tuple[subprocess.Popen, str]:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    env = {**os.environ, "ZV_DATA_DIR": str(tmp_path / name), "ZV_DATABASE_URL": database_url,
           "ZV_STATIC_DIR": str(static_dir)}
    process = subprocess.Popen([sys.executable, "-m", "uvicorn", "app.main:app", "--host", "127.0.0.1",
                                "--port", str(port), "--log-level", "warning"], cwd=BACKEND, env=env)
    base = f"http://127.0.0.1:{port}"
    deadline = time.monotonic() + 60
    while True:
        try:
            # health answers while the service starts; this one waits for its migrations
            if httpx.get(f"{base}/api/health", timeout=2).status_code == 200 and \
                    httpx.get(f"{base}/api/auth/status", timeout=60).status_code == 200:
                return process, base
        except httpx.TransportError:
            pass
        assert process.poll() is None and time.monotonic() < deadline, f"backend {name} did not start"
        time.sleep(0.1)


@pytest.fixture
def two_backends(tmp_path, database_url, static_dir):
    processes = []
    (tmp_path / "data").mkdir(exist_ok=True)  # where the SQLite file of database_url lies
    try:
        # one after the other: the first applies the migrations
        for name in ("eins", "zwei"):
            process, base = _start_backend(tmp_path, name, database_url, static_dir)
            processes.append((process, base))
        yield [base for _, base in processes]
    finally:
        for process, _ in processes:
            process.terminate()
        for process, _ in processes:
            process.wait(timeout=30)


def test_rules_applied_on_one_backend_never_undo_manual_choices_made_on_the_other(two_backends, database_url):
    first, second = (httpx.Client(base_url=base, timeout=120) for base in two_backends)
    assert first.post("/api/auth/setup", json={"pin": PIN}).status_code == 201
    for client in (first, second):
        assert client.post("/api/auth/login", json={"pin": PIN}).status_code == 200
    engine = create_engine(database_url)
    with Session(engine) as db:
        account_id = seed_account(db, seed_bank(db).id, iban=IBAN).id
    statement = camt_document([{"iban": IBAN, "entries": [
        camt_entry(f"-{1 + n % 90}.{n % 100:02d}", f"2024-0{1 + n % 9}-1{n % 10}", counterparty=f"Händler {n}",
                   purpose=f"Rechnung {n}") for n in range(BOOKINGS)]}])
    imported = first.post(f"/api/accounts/{account_id}/import-camt",
                          files={"file": ("a.xml", statement, "application/xml")})
    assert imported.json()["new_transactions"] == BOOKINGS
    by_hand, *by_rule = [c["id"] for c in first.get("/api/categories").json() if c["direction"] == "out"][:3]
    rule = first.post("/api/rules", json={"pattern": "Händler", "category_id": by_rule[0]})
    assert rule.status_code == 201
    with Session(engine) as db:
        ids = list(db.scalars(select(Transaction.id).where(Transaction.account_id == account_id)
                              .order_by(Transaction.id)))

    done = threading.Event()
    rule_runs: list[int] = []

    def reapply_rules():
        # the rule's category alternates, so every run rewrites all bookings it may touch
        while not done.is_set():
            category = by_rule[len(rule_runs) % 2]
            first.put(f"/api/rules/{rule.json()['id']}", json={"pattern": "Händler", "category_id": category})
            rule_runs.append(first.post("/api/rules/reapply-all").status_code)

    worker = threading.Thread(target=reapply_rules)
    worker.start()
    chosen: dict[int, httpx.Response] = {}
    try:
        for tx_id in ids[::5]:  # meanwhile the other backend categorises by hand
            chosen[tx_id] = second.patch(f"/api/transactions/{tx_id}",
                                         json={"category_id": by_hand, "reviewed": True})
    finally:
        done.set()
        worker.join(timeout=120)
    first.put(f"/api/rules/{rule.json()['id']}", json={"pattern": "Händler", "category_id": by_rule[0]})
    first.post("/api/rules/reapply-all")

    assert len(rule_runs) >= 3 and set(rule_runs) <= {200, 503}
    assert {response.status_code for response in chosen.values()} <= {200, 503}
    with Session(engine) as db:
        stored = {row.id: (row.category_id, row.category_source)
                  for row in db.execute(select(Transaction.id, Transaction.category_id, Transaction.category_source)
                                        .where(Transaction.account_id == account_id))}
    engine.dispose()
    lost = [tx_id for tx_id, response in chosen.items()
            if response.status_code == 200 and stored[tx_id] != (by_hand, "manual")]
    assert not lost, f"{len(lost)} choices made by hand were overwritten by a rule"
    rest = set(ids) - {tx_id for tx_id, r in chosen.items() if r.status_code == 200}
    assert {stored[tx_id] for tx_id in rest} == {(by_rule[0], "rule")}
