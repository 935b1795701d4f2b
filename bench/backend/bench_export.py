"""Spreadsheet export benchmark: every booking of 100 000 as CSV and as .xlsx.

Starts the real service (uvicorn) on a fresh data directory with the bookings of
bench_reports (5 accounts over two years), then measures over HTTP
GET /api/transactions/export?format=csv|xlsx with the filter "Alle" (every booking)
and with one account for the last year, beside the raw query that reads the same
rows (sqlite3, no service). Prints wall-clock time, the service's CPU time and the
file size.

Run: ~/.cache/zentavo/backend-venv/bin/python bench/backend/bench_export.py [--runs N] [--bookings N]
"""

from __future__ import annotations

import argparse
import os
import sqlite3
import sys
import tempfile
import time
from datetime import date, timedelta
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_backend import cpu_seconds, percentile, running_service  # noqa: E402
from bench_reports import fill  # noqa: E402

RAW_SQL = ("SELECT t.booking_date, t.value_date, a.label, a.iban, t.counterparty, t.counterparty_iban, t.purpose, "
           "c.name, t.amount, t.currency, t.reviewed FROM transactions t JOIN accounts a ON a.id = t.account_id "
           "LEFT JOIN categories c ON c.id = t.category_id {where} ORDER BY t.booking_date DESC, t.id DESC")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--bookings", type=int, default=100_000)
    args = parser.parse_args()
    today = date.today()
    with tempfile.TemporaryDirectory(prefix="zv-bench-export-") as tmp:
        data_dir = Path(tmp) / "data"
        with running_service(data_dir, timeout=600) as (client, server):
            accounts = fill(data_dir, args.bookings, today)
            print(f"{args.bookings} bookings stored; load average {os.getloadavg()[0]:.2f} "
                  f"on {os.cpu_count()} cores\n")
            year_ago = (today - timedelta(days=365)).isoformat()
            cases = [("all bookings", {}, ""),
                     ("one account, last year", {"account_ids": accounts[0], "date_from": year_ago},
                      f"WHERE t.account_id = {accounts[0]} AND t.booking_date >= '{year_ago}'")]
            db = sqlite3.connect(data_dir / "zentavo.db")
            print(f"{'export':34} {'rows':>7} {'p50 s':>7} {'max s':>7} {'CPU s':>6} {'size MB':>8} {'raw s':>6}")
            for label, params, where in cases:
                t0 = time.perf_counter()
                rows = len(db.execute(RAW_SQL.format(where=where)).fetchall())
                raw = time.perf_counter() - t0
                for fmt in ("csv", "xlsx"):
                    times, cpu, size, count = [], 0.0, 0, 0
                    for _ in range(args.runs):
                        cpu0, t0 = cpu_seconds(server.pid), time.perf_counter()
                        response = client.get("/api/transactions/export", params={"format": fmt, **params})
                        response.raise_for_status()
                        times.append(time.perf_counter() - t0)
                        cpu += cpu_seconds(server.pid) - cpu0
                        size, count = len(response.content), int(response.headers["x-export-count"])
                    assert count == rows, (count, rows)
                    print(f"{label + ' (' + fmt + ')':34} {count:7d} {percentile(times, 50):7.2f} {max(times):7.2f} "
                          f"{cpu / args.runs:6.2f} {size / 1e6:8.1f} {raw:6.2f}")
            db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
