"""Bank sync benchmark: a whole sync of 5 000 bookings from the FinTS test bank.

Starts the FinTS test bank (in a process of its own) and the real service (uvicorn)
on a fresh data directory, stores a connection to the bank and measures over HTTP:

  POST /api/banks/{id}/sync  ->  status "done"    the whole sync, with an app
                                                   approval the bank grants at once,
                                                   to the end time the status carries
                                                   (the poll that sees it comes up to
                                                   100 ms later; printed beside it)
  GET  /api/banks/{id}/sync/status                 p50/p95 while the sync runs
                                                   (the page polls it every 1.5 s;
                                                   here every 100 ms for enough samples)

Also the CPU time per sync of the service and of the test bank (a process of its
own), which tell each side's cost when other work on the machine stretches the
wall-clock figures, and the job's wait before it asks the bank about the app
approval: the bank announces no wait, the job waits a second all the same (its
least time between status queries). What remains of the wall time is the way
between the two (loopback HTTP, thread switches).

Targets: the whole sync under 2 s, status p95 under 20 ms.

Run: ~/.cache/zentavo/backend-venv/bin/python bench/backend/bench_sync.py [--bookings N] [--runs N]
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import statistics
import sys
import tempfile
import time
from contextlib import contextmanager
from datetime import datetime
from pathlib import Path

import httpx

BACKEND_DIR = Path(__file__).resolve().parents[2] / "backend"
sys.path.insert(0, str(BACKEND_DIR))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_backend import cpu_seconds, percentile, running_service, target  # noqa: E402
from app.demo_bank.bank import BLZ, PIN, TAN_METHOD, USER, Behaviour  # noqa: E402
from app.demo_bank.server import running_bank  # noqa: E402

STATUS_TARGET_MS = 20.0
SYNC_TARGET_S = 2.0
POLL_SECONDS = 0.1
APPROVAL_WAIT_S = 1.0  # the job's least wait before a status query of an app approval


def one_sync(client: httpx.Client, bank_id: int) -> tuple[float, float, list[float], dict]:
    """Seconds from the start request to the job's end (the end time its status
    carries) and to the poll that saw `done`, and the status times meanwhile (ms)."""
    samples: list[float] = []
    started, started_clock = time.perf_counter(), time.time()
    client.post(f"/api/banks/{bank_id}/sync").raise_for_status()
    while True:
        before = time.perf_counter()
        status = client.get(f"/api/banks/{bank_id}/sync/status").json()
        samples.append((time.perf_counter() - before) * 1000)
        if status["status"] in ("done", "error"):
            seen = time.perf_counter() - started
            ended = datetime.fromisoformat(status["finished_at"]).timestamp() - started_clock
            return ended, seen, samples, status
        time.sleep(POLL_SECONDS)


def _serve_bank(behaviour: Behaviour, url_out, stop) -> None:
    with running_bank(tls=False, behaviour=behaviour) as tb:
        url_out.put(tb.url)
        stop.wait()


@contextmanager
def bank_process(behaviour: Behaviour):
    """The test bank in a process of its own: in this one its work (building
    pages, FinTS messages) would hold the interpreter lock that the measuring
    client needs, and the client's wait would be counted as the service's."""
    context = multiprocessing.get_context("spawn")
    url_out, stop = context.Queue(), context.Event()
    process = context.Process(target=_serve_bank, args=(behaviour, url_out, stop), daemon=True)
    process.start()
    try:
        yield url_out.get(timeout=60), process.pid
    finally:
        stop.set()
        process.join(10)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--bookings", type=int, default=5000, help="bookings in total (two accounts)")
    parser.add_argument("--runs", type=int, default=2, help="syncs, each into a fresh connection")
    args = parser.parse_args()

    os.environ.setdefault("ZV_FINTS_PRODUCT_ID", "ZVBENCH")
    behaviour = Behaviour(tan="decoupled", pending_polls=0, wait_seconds=0, bookings=args.bookings // 2)
    load_before = os.getloadavg()
    print(f"bank sync: {args.bookings} bookings from the FinTS test bank, app approval granted at once, "
          f"{args.runs} run(s)")
    durations, all_samples = [], []
    with tempfile.TemporaryDirectory(prefix="zv-bench-sync-") as tmp, \
            bank_process(behaviour) as (bank_url, bank_pid), \
            running_service(Path(tmp) / "data", timeout=120) as (client, server):
        for run in range(args.runs):
            bank = client.post("/api/banks", json={
                "name": f"Bench {run}", "kind": "fints", "blz": BLZ, "fints_url": bank_url, "login": USER,
                "password": PIN, "tan_method": TAN_METHOD})
            bank.raise_for_status()
            cpu_before, bank_cpu_before = cpu_seconds(server.pid), cpu_seconds(bank_pid)
            seconds, seen, samples, status = one_sync(client, bank.json()["id"])
            cpu = cpu_seconds(server.pid) - cpu_before
            bank_cpu = cpu_seconds(bank_pid) - bank_cpu_before
            if status["status"] != "done":
                print(f"  run {run + 1}: sync ended with {status['status']}: {status['message']}")
                return 1
            durations.append(seconds)
            all_samples.extend(samples)
            print(f"  run {run + 1}: {status['new_transactions']} new bookings in {seconds:.2f} s "
                  f"({status['new_transactions'] / seconds:.0f} bookings/s), {len(samples)} status requests, "
                  f"service CPU {cpu:.2f} s, test bank CPU {bank_cpu:.2f} s; `done` seen by the "
                  f"{POLL_SECONDS * 1000:.0f} ms poll after {seen:.2f} s")
            print(f"    shares: our service {cpu / seconds:.0%}, the test bank {bank_cpu / seconds:.0%}, "
                  f"waiting for the app approval {APPROVAL_WAIT_S / seconds:.0%} ({APPROVAL_WAIT_S:.1f} s), "
                  f"the rest {max(0.0, seconds - cpu - bank_cpu - APPROVAL_WAIT_S):.2f} s")
        # the same requests with no sync running, as the baseline of this machine and load
        idle = []
        for _ in range(100):
            before = time.perf_counter()
            client.get(f"/api/banks/{bank.json()['id']}/sync/status").raise_for_status()
            idle.append((time.perf_counter() - before) * 1000)
    print(f"  status without a sync running: p50 {percentile(idle, 50):.1f} ms, p95 {percentile(idle, 95):.1f} ms")
    p95 = percentile(all_samples, 95)
    print(f"  sync to done: median {statistics.median(durations):.2f} s, best {min(durations):.2f} s")
    print(f"  status while syncing: p50 {percentile(all_samples, 50):.1f} ms, p95 {p95:.1f} ms, "
          f"max {max(all_samples):.1f} ms")
    print(target(f"bank sync of {args.bookings} bookings to done, best run", f"{min(durations):.2f} s",
                 f"< {SYNC_TARGET_S:.0f} s", min(durations) < SYNC_TARGET_S))
    print(target("sync status while syncing, p95", f"{p95:.1f} ms", f"< {STATUS_TARGET_MS:.0f} ms",
                 p95 < STATUS_TARGET_MS))
    load_after = os.getloadavg()
    print(f"  load average before {load_before[0]:.2f}, after {load_after[0]:.2f} (1 min), "
          f"{os.cpu_count()} cores")
    return 0


if __name__ == "__main__":
    sys.exit(main())
