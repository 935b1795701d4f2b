"""Reports benchmark: every report endpoint, the DATEV export, a yearly PDF and the
recurring-payment detection over 100 000 bookings.

Starts the real service (uvicorn) on a fresh data directory and stores 100 000
bookings of 5 accounts over the two years up to today (70 % categorised, 30
payees paying monthly, 10 % transfers between own accounts), takes the detected
recurring payments into the financial plan, then measures over HTTP:

  GET /api/reports/...           each report, p50 and p95, beside the raw SQL aggregate
                                 over the same rows (sqlite3, no service) and their ratio
  GET /api/export/datev          one year, all accounts
  GET /api/reports/pdf/yearly    one year of the two accounts holding about 20 000 bookings
  POST /api/recurring/detect     over all bookings

Targets: p95 < 50 ms for each report, yearly PDF < 2 s, detection < 2 s.

Run: ~/.cache/zentavo/backend-venv/bin/python bench/backend/bench_reports.py [--runs N] [--bookings N]
"""

from __future__ import annotations

import argparse
import os
import random
import sqlite3
import sys
import tempfile
import time
from datetime import UTC, date, datetime, timedelta
from decimal import Decimal
from pathlib import Path

import httpx

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_backend import BACKEND_DIR, IBANS, cpu_seconds, percentile, running_service, target, timed  # noqa: E402

REPORT_TARGET_MS = 50.0
PDF_TARGET_S = 2.0
DETECT_TARGET_S = 2.0
MONTHLY_PAYEES = 30


def fill(data_dir: Path, bookings: int, today: date) -> list[int]:
    """Stores the bookings directly (bulk insert), as a long-used installation holds them."""
    os.environ["ZV_DATA_DIR"] = str(data_dir)
    sys.path.insert(0, str(BACKEND_DIR))
    from sqlalchemy import insert, select

    from app.accounts.service import create_account
    from app.banks.schemas import BankCreate
    from app.banks.service import create_bank
    from app.categories.models import Category
    from app.core.config import load_settings
    from app.core.db import SessionLocal, init_engine
    from app.transactions.models import Transaction, search_text_of

    init_engine(load_settings())
    rng = random.Random(11)
    now = datetime.now(UTC)
    start = today - timedelta(days=729)
    with SessionLocal() as db:
        bank = create_bank(db, BankCreate(name="Bench-Bank", kind="fints"))
        accounts = [create_account(db, bank.id, iban, f"Konto {n + 1}", Decimal("25000.00"),
                                   scope="business" if n < 3 else "private").id for n, iban in enumerate(IBANS)]
        categories = list(db.execute(select(Category.id, Category.direction)))
        outgoing = [c for c, d in categories if d == "out"]
        incoming = [c for c, d in categories if d == "in"]
        transfer = next(c for c, d in categories if d == "both")
        payees = [(f"Dauerauftrag Partner {n}", f"DE{n:02d}{rng.randint(10**17, 10**18 - 1)}",
                   -rng.randint(1_000, 150_000)) for n in range(MONTHLY_PAYEES)]
        rows = []

        def add(account, day, cents, name, iban, purpose, category, related=None):
            n = len(rows)
            rows.append(dict(
                account_id=account, booking_date=day, value_date=day, amount=Decimal(cents) / 100,
                counterparty=name, counterparty_iban=iban, purpose=purpose, source="camt", category_id=category,
                category_source="manual" if category else None, reviewed=category is not None,
                related_tx_id=related, dedup_hash=f"bench-{n}", search_text=search_text_of(name, purpose, iban),
                created_at=now))

        for n, (name, iban, cents) in enumerate(payees):
            for month in range(24):
                day = date(start.year + (start.month - 1 + month) // 12, (start.month - 1 + month) % 12 + 1, 1 + n % 28)
                if start <= day <= today:
                    add(accounts[n % 5], day, cents, name, iban, f"Vertrag {n}", rng.choice(outgoing))
        while len(rows) < bookings:
            day = start + timedelta(days=rng.randrange(730))
            if rng.random() < 0.05:  # a transfer between two own accounts: both legs
                a, b = rng.sample(accounts, 2)
                cents = rng.randint(1_000, 500_000)
                add(a, day, -cents, "Umbuchung", IBANS[b - accounts[0]], "Übertrag", transfer)
                add(b, day, cents, "Umbuchung", IBANS[a - accounts[0]], "Übertrag", transfer)
                continue
            cents = rng.randint(100, 250_000) * (1 if rng.random() < 0.3 else -1)
            category = rng.choice(incoming if cents > 0 else outgoing) if rng.random() < 0.7 else None
            add(rng.choice(accounts), day, cents, f"Händler {rng.randint(1, 3000)}", None,
                f"Rechnung {rng.randint(1000, 99999)}", category)
        db.execute(insert(Transaction), rows[:bookings])
        db.commit()
    return accounts


def raw_aggregate(db_path: Path, sql: str, args: tuple, runs: int) -> list[float]:
    connection = sqlite3.connect(db_path)
    try:
        return timed(lambda: connection.execute(sql, args).fetchall(), runs)
    finally:
        connection.close()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--bookings", type=int, default=100_000)
    args = parser.parse_args()
    today = date.today()
    year = today.year
    with tempfile.TemporaryDirectory(prefix="zv-bench-reports-") as tmp:
        data_dir = Path(tmp) / "data"
        with running_service(data_dir, timeout=120) as (client, server):
            t0 = time.perf_counter()
            accounts = fill(data_dir, args.bookings, today)
            print(f"stored {args.bookings} bookings in 5 accounts over two years in {time.perf_counter() - t0:.1f} s; "
                  f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores\n")
            return measure(client, data_dir / "zentavo.db", accounts, year, today, args.runs, server.pid)


def measure(client: httpx.Client, db_path: Path, accounts: list[int], year: int, today: date, runs: int,
            pid: int) -> int:
    ninety = (today - timedelta(days=89)).isoformat()
    year_range = (f"{year}-01-01", f"{year}-12-31")
    # report path and the raw aggregate over the same rows (no category, scope or transfer tests)
    reports = [
        ("/api/reports/years", "SELECT DISTINCT strftime('%Y', booking_date) FROM transactions", ()),
        ("/api/reports/cashflow-by-kind?scope=business&days=90",
         "SELECT amount > 0, counterparty, sum(amount), count(*) FROM transactions WHERE booking_date BETWEEN ? AND ? "
         "GROUP BY amount > 0, counterparty", (ninety, today.isoformat())),
        ("/api/reports/liquidity-forecast?days=30",
         "SELECT sum(amount) FROM transactions WHERE amount < 0 AND booking_date BETWEEN ? AND ?",
         (ninety, today.isoformat())),
        (f"/api/reports/monthly-summary?year={year}",
         "SELECT strftime('%m', booking_date), sum(amount) FROM transactions WHERE booking_date BETWEEN ? AND ? "
         "GROUP BY 1", year_range),
        ("/api/reports/category-breakdown?direction=out",
         "SELECT category_id, sum(amount), count(*) FROM transactions WHERE amount < 0 AND booking_date BETWEEN ? AND ? "
         "GROUP BY category_id", (ninety, today.isoformat())),
        (f"/api/reports/year-matrix?year={year}&direction=out",
         "SELECT category_id, strftime('%m', booking_date), sum(amount) FROM transactions "
         "WHERE amount < 0 AND booking_date BETWEEN ? AND ? GROUP BY 1, 2", year_range),
        ("/api/reports/balance-history?days=730",
         "SELECT booking_date, sum(amount) FROM transactions WHERE booking_date > ? GROUP BY booking_date",
         ((today - timedelta(days=730)).isoformat(),)),
        (f"/api/reports/monthly-summary?year={year}&account_ids={accounts[0]}&account_ids={accounts[1]}",
         "SELECT strftime('%m', booking_date), sum(amount) FROM transactions WHERE booking_date BETWEEN ? AND ? "
         f"AND account_id IN ({accounts[0]}, {accounts[1]}) GROUP BY 1", year_range),
    ]
    # the user has taken the detected payments into the financial plan, so the reports see recurring items
    found = client.post("/api/recurring/detect?min_occurrences=3").raise_for_status().json()["candidates"]
    keys = ("label", "amount", "next_due", "interval_days", "category_id")
    client.post("/api/recurring/from-detect", json=[{k: c[k] for k in keys} for c in found]).raise_for_status()
    print(f"{len(found)} recurring payments in the financial plan\n")
    ok = True
    report_p95: dict[str, float] = {}
    # The service's CPU time per request tells its own cost when other work on the
    # machine stretches the wall-clock figures.
    print(f"{'report':78} {'p50':>7} {'p95':>7} {'raw p95':>8} {'ratio':>6} {'svc CPU ms':>10}")
    for path, sql, args in reports:
        cpu0 = cpu_seconds(pid)
        times = timed(lambda: client.get(path).raise_for_status(), runs)
        cpu_ms = (cpu_seconds(pid) - cpu0) / (runs + 1) * 1000
        raw = raw_aggregate(db_path, sql, args, runs)
        p95 = percentile(times, 95)
        report_p95[path] = p95
        ok &= p95 < REPORT_TARGET_MS
        print(f"{path:78} {percentile(times, 50):6.1f}  {p95:6.1f}  {percentile(raw, 95):7.1f}  "
              f"{p95 / max(percentile(raw, 95), 0.01):5.1f}x {cpu_ms:10.1f}")

    def once(method: str, path: str) -> tuple[float, httpx.Response]:
        t0 = time.perf_counter()
        response = client.request(method, path)
        elapsed = time.perf_counter() - t0
        response.raise_for_status()
        return elapsed, response

    cpu0 = cpu_seconds(pid)
    datev_s, datev = once("GET", f"/api/export/datev?year={year}&scope=both")
    print(f"\nGET /api/export/datev?year={year}: {datev_s:.2f} s, {datev.headers['x-datev-exported']} lines "
          f"({len(datev.content) / 1e6:.1f} MB), service CPU {cpu_seconds(pid) - cpu0:.2f} s")

    pdf_path = f"/api/reports/pdf/yearly?year={year - 1}&account_ids={accounts[0]}&account_ids={accounts[1]}"
    count = client.get(f"/api/reports/monthly-summary?year={year - 1}").status_code and sqlite3.connect(db_path).execute(
        "SELECT count(*) FROM transactions WHERE booking_date BETWEEN ? AND ? AND account_id IN (?, ?)",
        (f"{year - 1}-01-01", f"{year - 1}-12-31", accounts[0], accounts[1])).fetchone()[0]
    pdf_times = []
    for _ in range(2):
        cpu0 = cpu_seconds(pid)
        elapsed, pdf = once("GET", pdf_path)
        pdf_times.append(elapsed)
        print(f"GET yearly PDF ({count} bookings): {elapsed:.2f} s, {len(pdf.content) / 1e6:.1f} MB, "
              f"service CPU {cpu_seconds(pid) - cpu0:.2f} s")
    ok &= min(pdf_times) < PDF_TARGET_S

    detect_times = []
    for _ in range(2):
        cpu0 = cpu_seconds(pid)
        elapsed, detected = once("POST", "/api/recurring/detect?min_occurrences=2")
        detect_times.append(elapsed)
        print(f"POST /api/recurring/detect: {elapsed:.2f} s, {len(detected.json()['candidates'])} candidates, "
              f"service CPU {cpu_seconds(pid) - cpu0:.2f} s")
    ok &= min(detect_times) < DETECT_TARGET_S

    print()
    for path, p95 in report_p95.items():
        print(target(f"report p95 {path}", f"{p95:.1f} ms", f"< {REPORT_TARGET_MS:.0f} ms", p95 < REPORT_TARGET_MS))
    print(target("yearly PDF", f"{min(pdf_times):.2f} s", f"< {PDF_TARGET_S:.0f} s", min(pdf_times) < PDF_TARGET_S))
    print(target("recurring-payment detection", f"{min(detect_times):.2f} s", f"< {DETECT_TARGET_S:.0f} s",
                 min(detect_times) < DETECT_TARGET_S))
    print(f"\ntargets: report p95 < {REPORT_TARGET_MS:.0f} ms, yearly PDF < {PDF_TARGET_S:.0f} s, "
          f"detection < {DETECT_TARGET_S:.0f} s: " + ("met" if ok else "NOT met")
          + f" (load average {os.getloadavg()[0]:.2f})")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
