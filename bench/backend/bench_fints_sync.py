"""FinTS sync benchmark: one account with 5 000 bookings in camt pages, end to end.

Runs the real service in-process (TestClient over the FastAPI app, fresh data
directory, migrations, PIN set-up and login), the FinTS test bank on HTTPS in a
thread, and one bank sync through the service's own endpoints: dialog start
with a typed TAN, accounts, balance, all statement pages (3040 touchdown),
camt parsing, storing into the database. Prints the wall time and how it
splits into waiting on the bank (the HTTPS round trips, including the test
bank's own work, which shares this machine's cores) and our side (message
building and parsing, camt, storage, job thread, status polling).

Target: the whole sync under 3 s on this machine.

Run: ~/.cache/zentavo/backend-venv/bin/python bench/backend/bench_fints_sync.py [--bookings N] [--page-size N]
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

BACKEND_DIR = Path(__file__).resolve().parents[2] / "backend"
sys.path.insert(0, str(BACKEND_DIR))
TARGET_S = 3.0

from inprocess import add_test_bank_connection, logged_in_client  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--bookings", type=int, default=5000)
    parser.add_argument("--page-size", type=int, default=500)
    args = parser.parse_args()

    from app.banking.fints import transport
    from app.demo_bank import bank as testbank
    from app.demo_bank.server import running_bank

    waited = {"post": 0.0, "bank": 0.0, "requests": 0}
    original_post = transport.FintsTransport.post

    def timed_post(self, body):
        start = time.perf_counter()
        try:
            return original_post(self, body)
        finally:
            waited["post"] += time.perf_counter() - start
            waited["requests"] += 1

    transport.FintsTransport.post = timed_post

    # phases of our side: camt parsing (page by page, on a thread of its own while the next
    # page is asked for, so it overlaps the wait on the bank) and storing (sync service)
    import app.banking.fints.statements as fints_statements
    import app.sync.service as sync_service

    phases = {"camt": 0.0, "store": 0.0}

    def timed(module, name, phase):
        original = getattr(module, name)

        def wrapper(*a, **k):
            start = time.perf_counter()
            try:
                return original(*a, **k)
            finally:
                phases[phase] += time.perf_counter() - start

        setattr(module, name, wrapper)

    timed(fints_statements, "_documents", "camt")
    timed(sync_service, "store_bookings", "store")

    with tempfile.TemporaryDirectory(prefix="zv-bench-fints-") as tmp, running_bank(tls=True) as tb:
        bank = tb.bank
        bank.accounts = bank.accounts[:1]
        bank.behaviour.page_size = args.page_size
        bank.set_bookings(args.bookings)
        bank.bookings_of(bank.accounts[0].iban)  # the bank's data exists before the clock starts
        original_handle = bank.handle

        def timed_handle(body):
            start = time.perf_counter()
            try:
                return original_handle(body)
            finally:
                waited["bank"] += time.perf_counter() - start

        bank.handle = timed_handle
        with logged_in_client(tmp, ZV_FINTS_CA_FILE=tb.ca_file) as client:
            bank_id = add_test_bank_connection(client, tb.url)

            start = time.perf_counter()
            cpu_start = time.process_time()
            status = client.post(f"/api/banks/{bank_id}/sync").json()
            polls = 0
            while status["status"] not in ("done", "error", "cancelled"):
                if status["status"] == "tan_required" and not status.get("decoupled"):
                    client.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": testbank.TAN})
                time.sleep(0.05)
                polls += 1
                status = client.get(f"/api/banks/{bank_id}/sync/status").json()
            wall = time.perf_counter() - start
            cpu = time.process_time() - cpu_start
            if status["status"] != "done":
                print(f"sync failed: {status.get('message')}")
                return 1
            stored = client.get("/api/transactions", params={"limit": 10}).status_code

    load = os.getloadavg()
    ours = wall - waited["post"]
    print(f"FinTS sync, 1 account, {status.get('new_transactions')} new bookings "
          f"({args.bookings} at the bank, pages of {args.page_size}, {waited['requests']} HTTPS requests), "
          f"status polled every 50 ms ({polls} polls), transactions list HTTP {stored}")
    print(f"  wall time              {wall:6.2f} s   (target < {TARGET_S:.0f} s: "
          f"{'met' if wall < TARGET_S else 'NOT met'})")
    print(f"  waiting on the bank    {waited['post']:6.2f} s   {100 * waited['post'] / wall:5.1f} %"
          f"   (of which the test bank's own work {waited['bank']:.2f} s)")
    print(f"  our side               {ours:6.2f} s   {100 * ours / wall:5.1f} %")
    print(f"    camt parsing         {phases['camt']:6.2f} s   (beside the wait on the bank, not part of the rest)")
    print(f"    storing bookings     {phases['store']:6.2f} s")
    rest = ours - phases["store"]
    print(f"    the rest             {rest:6.2f} s   (FinTS messages, camt parsing the bank did not hide, job thread, status requests)")
    print(f"  CPU time of this process {cpu:5.2f} s (all threads, the test bank's included; "
          f"less dependent on the machine's load than the wall time)")
    print(f"  machine load (1/5/15 min): {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {os.cpu_count()} cores")
    return 0


if __name__ == "__main__":
    sys.exit(main())
