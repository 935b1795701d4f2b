"""Payments benchmark: transfers against the FinTS test bank and recipient suggestions.

1. Transfers from POST /transfer/initiate to status `completed`, with the bank
   granting the app approval at once. Runs the real service in-process
   (TestClient, fresh data directory, PIN set-up and login) and the test bank in
   a thread. Each transfer's wall time is split into waiting on the bank (the
   HTTP round trips including the test bank's own work, and the wait the bank
   announces before an approval may be polled) and our side (checks, database
   writes, job thread, FinTS messages, status polling). Target: our side under
   300 ms per transfer.
2. GET /transfer/recipient-suggestions with 5 000 address book entries and
   100 000 bookings (of 20 000 payees): p50 and p95 over varied search texts.
   Target: p95 under 20 ms. The first search, which builds the payee aggregate,
   is shown on its own.

Run: ~/.cache/zentavo/backend-venv/bin/python bench/backend/bench_payments.py [--transfers N]
     [--entries N] [--bookings N]
"""

from __future__ import annotations

import argparse
import os
import random
import statistics
import sys
import tempfile
import time
from datetime import UTC, date, datetime, timedelta
from decimal import Decimal
from pathlib import Path

BACKEND_DIR = Path(__file__).resolve().parents[2] / "backend"
sys.path.insert(0, str(BACKEND_DIR))
TRANSFER_TARGET_MS = 300.0

from inprocess import add_test_bank_connection, logged_in_client  # noqa: E402
SUGGEST_TARGET_MS = 20.0


def _iban(n: int) -> str:
    bban = f"37040044{n:010d}"
    return f"DE{98 - int(bban + '131400') % 97:02d}{bban}"


def bench_transfers(client, tb, account_id: int, count: int, waited: dict) -> list[tuple[float, float]]:
    runs = []
    for i in range(count):
        before = dict(waited)
        start = time.perf_counter()
        answer = client.post("/api/transfer/initiate", json={
            "account_id": account_id, "recipient_iban": _iban(i + 1), "recipient_name": f"Empfaenger {i}",
            "amount": f"{100 + i},00", "purpose": f"Bench {i}", "scheduled_date": None})
        assert answer.status_code == 201, answer.text
        transfer_id = answer.json()["id"]
        while True:
            status = client.get(f"/api/transfer/{transfer_id}/status").json()
            if status["status"] in ("completed", "failed", "cancelled"):
                break
            time.sleep(0.005)
        wall = time.perf_counter() - start
        if status["status"] != "completed":
            raise SystemExit(f"transfer {i} ended {status['status']}: {status['message']}")
        bank = (waited["post"] - before["post"]) + (waited["approval_wait"] - before["approval_wait"])
        runs.append((wall, bank))
    assert len(tb.bank.received_orders) == count
    return runs


def seed_suggestions(entries: int, bookings: int, account_id: int) -> None:
    from sqlalchemy import insert

    from app.core.db import SessionLocal
    from app.transactions.models import Transaction, search_text_of
    from app.transfers.models import TransferTemplate

    rng = random.Random(7)
    now = datetime.now(UTC)
    words = ["Stadtwerke", "Telekom", "Miete", "Versicherung", "Bäckerei", "Autohaus", "Praxis", "Verlag",
             "Spedition", "Kanzlei", "Druckerei", "Getränke", "Elektro", "Reisebüro", "Sanitär"]
    with SessionLocal() as db:
        db.execute(insert(TransferTemplate), [
            {"name": f"{rng.choice(words)} {i}", "recipient_name": f"{rng.choice(words)} Partner {i} GmbH",
             "recipient_iban": _iban(500_000 + i), "usage_count": rng.randint(0, 40), "created_at": now}
            for i in range(entries)])
        start = date(2024, 1, 1)
        rows = []
        for i in range(bookings):
            payee = rng.randint(0, 19_999)
            name, iban = f"{words[payee % len(words)]} Firma {payee}", _iban(1_000_000 + payee)
            purpose = f"Rechnung {i}"
            rows.append({"account_id": account_id, "booking_date": start + timedelta(days=i % 700),
                         "amount": Decimal(-rng.randint(100, 500_000)) / 100, "counterparty": name,
                         "counterparty_iban": iban, "purpose": purpose, "source": "camt", "reviewed": False,
                         "dedup_hash": f"bench-{i}", "search_text": search_text_of(name, purpose, iban),
                         "created_at": now})
        db.execute(insert(Transaction), rows)
        db.commit()


def bench_suggestions(client) -> tuple[float, list[float]]:
    queries = ["tele", "stadt", "firma 12", "gmbh", "DE", "partner 4", "bäck", "kanzlei 1", "", "xyz",
               "DE12 3704", "miete", "autohaus 19", "spedition", "versicherung 7", "elektro", "re"]
    start = time.perf_counter()
    assert client.get("/api/transfer/recipient-suggestions", params={"q": "a"}).status_code == 200
    first = (time.perf_counter() - start) * 1000
    times = []
    for _ in range(12):
        for q in queries:
            start = time.perf_counter()
            answer = client.get("/api/transfer/recipient-suggestions", params={"q": q})
            times.append((time.perf_counter() - start) * 1000)
            assert answer.status_code == 200
    return first, times


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--transfers", type=int, default=21)
    parser.add_argument("--entries", type=int, default=5000)
    parser.add_argument("--bookings", type=int, default=100_000)
    args = parser.parse_args()

    from app.accounts.service import create_account
    from app.banking import jobs
    from app.banking.fints import transport
    from app.core.db import SessionLocal
    from app.demo_bank import bank as testbank
    from app.demo_bank.server import running_bank

    waited = {"post": 0.0, "approval_wait": 0.0}
    original_post = transport.FintsTransport.post
    original_wait = jobs.JobContext._wait

    def timed_post(self, body):
        start = time.perf_counter()
        try:
            return original_post(self, body)
        finally:
            waited["post"] += time.perf_counter() - start

    def timed_wait(self, ready, seconds):
        start = time.perf_counter()
        try:
            return original_wait(self, ready, seconds)
        finally:
            if seconds is not None:  # the bank's announced wait before an approval is polled
                waited["approval_wait"] += time.perf_counter() - start

    transport.FintsTransport.post = timed_post
    jobs.JobContext._wait = timed_wait

    behaviour = testbank.Behaviour(tan="decoupled", pending_polls=0, login_sca=False, bookings=0)
    with tempfile.TemporaryDirectory(prefix="zv-bench-pay-") as tmp, running_bank(tls=False, behaviour=behaviour) as tb:
        with logged_in_client(tmp) as client:
            bank_id = add_test_bank_connection(client, tb.url)
            with SessionLocal() as db:
                account = create_account(db, bank_id, tb.bank.accounts[0].iban, "Girokonto",
                                         bic=testbank.BIC)
                db.commit()
                account_id = account.id

            runs = bench_transfers(client, tb, account_id, args.transfers, waited)
            seed_start = time.perf_counter()
            seed_suggestions(args.entries, args.bookings, account_id)
            seeded = time.perf_counter() - seed_start
            first, times = bench_suggestions(client)

    # the first transfer of a process also loads the FinTS, pain and schema libraries
    first_wall, first_bank = runs[0]
    runs = runs[1:] or runs
    ours = sorted((wall - bank) * 1000 for wall, bank in runs)
    walls = sorted(wall * 1000 for wall, _ in runs)
    p95 = ours[max(0, int(len(ours) * 0.95) - 1)]
    print(f"Transfers against the FinTS test bank, app approval granted at once: {len(runs)} runs after a first one "
          f"(status polled every 5 ms)")
    print(f"  first transfer (loads the libraries): our side {(first_wall - first_bank) * 1000:7.1f} ms")
    print(f"  wall time per transfer   median {statistics.median(walls):7.1f} ms   max {walls[-1]:7.1f} ms")
    print(f"  our side per transfer    median {statistics.median(ours):7.1f} ms   p95 {p95:7.1f} ms   "
          f"(target < {TRANSFER_TARGET_MS:.0f} ms: {'met' if p95 < TRANSFER_TARGET_MS else 'NOT met'})")
    print("    (wall time minus HTTP round trips to the bank and the approval wait the bank announces)")
    times.sort()
    s95 = times[max(0, int(len(times) * 0.95) - 1)]
    print(f"Recipient suggestions, {args.entries} address book entries, {args.bookings} bookings "
          f"(seeded in {seeded:.1f} s), {len(times)} searches over HTTP")
    print(f"  first search (builds the payee aggregate) {first:7.1f} ms")
    print(f"  p50 {statistics.median(times):6.2f} ms   p95 {s95:6.2f} ms   max {times[-1]:6.2f} ms   "
          f"(target p95 < {SUGGEST_TARGET_MS:.0f} ms: {'met' if s95 < SUGGEST_TARGET_MS else 'NOT met'})")
    load = os.getloadavg()
    print(f"  machine load (1/5/15 min): {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {os.cpu_count()} cores")
    return 0


if __name__ == "__main__":
    sys.exit(main())
