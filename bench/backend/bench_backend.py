"""Backend benchmark: transaction list, open count and CAMT import on a large data set.

Starts the real service (uvicorn) on a fresh data directory, fills it through the
import's store path with 5 accounts and 100 000 transactions over 5 years (CAMT
statements, about 70 % then reviewed with a category), and measures over HTTP:

  GET /api/transactions?limit=2000          without and with filters
  GET /api/transactions?limit=50            the same, as the screen's first request
  GET /api/transactions/stats/unreviewed
  POST /api/accounts/{id}/import-camt       a statement with 10 000 bookings

Each list figure stands beside the raw query that returns the same rows in the
same run. During each import a second writer changes one row every 5 ms; its
longest wait is the longest time the import kept other writers out.

The whole run happens twice: on SQLite, then on PostgreSQL in a throw-away
cluster (scripts/with_postgres.sh); a table at the end sets the figures side by
side. Targets: list p95 under 100 ms, first screen p95 under 40 ms, import under 3 s.

Run: ~/.cache/zentavo/backend-venv/bin/python bench/backend/bench_backend.py [--runs N] [--sqlite-only | --postgres-only]
     [--transactions N] [--import-bookings N]   (smaller sizes for a quick check)
"""

from __future__ import annotations

import argparse
import json
import os
import random
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from contextlib import contextmanager
from datetime import UTC, date, datetime, timedelta
from decimal import Decimal
from pathlib import Path

import httpx

BACKEND_DIR = Path(__file__).resolve().parents[2] / "backend"
WITH_POSTGRES = BACKEND_DIR.parent / "scripts" / "with_postgres.sh"
PIN = "bench-1234"
ACCOUNTS = 5
TRANSACTIONS = 100_000
YEARS = 5
IMPORT_BOOKINGS = 10_000
LIST_TARGET_MS = 100
FIRST_SCREEN_ROWS = 50
FIRST_SCREEN_TARGET_MS = 40
IMPORT_TARGET_S = 3.0

IBANS = ["DE02120300000000202051", "DE89370400440532013000", "DE02500105170137075030",
         "DE44500105175407324931", "DE12500105170648489890"]
IMPORT_IBAN = "DE75512108001245126199"
COUNTERPARTIES = ["Stadtwerke München", "REWE Markt", "Amazon EU", "Deutsche Telekom", "Vermieter Schulz",
                  "Finanzamt Nord", "Kunde Müller GmbH", "Allianz Versicherung", "Tankstelle Aral",
                  "Büro Discount", "Bäckerei Özdemir", "Lieferant Weber KG", "PayPal Europe", "DB Fernverkehr"]
WORDS = ["Rechnung", "Miete", "Abschlag", "Gutschrift", "Lastschrift", "Beitrag", "Bestellung", "Gehalt",
         "Erstattung", "Kartenzahlung", "Vertrag", "Quartal"]


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def camt_statement(iban: str, entries: list[tuple[date, Decimal, str, str, str]], tag: str) -> bytes:
    """A camt.053.001.08 document with one statement of the given bookings."""
    parts = []
    for n, (day, amount, name, cp_iban, purpose) in enumerate(entries):
        credit = amount > 0
        role = "Dbtr" if credit else "Cdtr"
        parts.append(
            f"<Ntry><Amt Ccy=\"EUR\">{abs(amount)}</Amt><CdtDbtInd>{'CRDT' if credit else 'DBIT'}</CdtDbtInd>"
            f"<Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>{day}</Dt></BookgDt><ValDt><Dt>{day}</Dt></ValDt>"
            f"<AcctSvcrRef>{tag}-{n}</AcctSvcrRef><NtryDtls><TxDtls><Refs><EndToEndId>E2E-{tag}-{n}</EndToEndId>"
            f"</Refs><RltdPties><{role}><Pty><Nm>{name}</Nm></Pty></{role}><{role}Acct><Id><IBAN>{cp_iban}</IBAN>"
            f"</Id></{role}Acct></RltdPties><RmtInf><Ustrd>{purpose}</Ustrd></RmtInf></TxDtls></NtryDtls>"
            f"<AddtlNtryInf>SEPA</AddtlNtryInf></Ntry>")
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:"
            "camt.053.001.08\"><BkToCstmrStmt><GrpHdr><MsgId>B</MsgId><CreDtTm>2026-01-01T00:00:00</CreDtTm>"
            f"</GrpHdr><Stmt><Id>{tag}</Id><Acct><Id><IBAN>{iban}</IBAN></Id><Ccy>EUR</Ccy></Acct>"
            + "".join(parts) + "</Stmt></BkToCstmrStmt></Document>").encode()


def random_bookings(rng: random.Random, count: int, start: date, days: int):
    out = []
    for _ in range(count):
        cents = rng.randint(100, 250_000) * (1 if rng.random() < 0.3 else -1)
        out.append((start + timedelta(days=rng.randrange(days)), Decimal(cents) / 100,
                    rng.choice(COUNTERPARTIES), rng.choice(IBANS[1:]),
                    f"{rng.choice(WORDS)} {rng.choice(WORDS)} {rng.randint(1000, 99999)}"))
    return out


def fill(data_dir: Path) -> None:
    """Fills the database with what the CAMT import would store, without its upload.

    Each statement is generated and parsed as for an import and handed to the
    import's own store path (app.new_bookings.store): dedup, rules, pairing with
    transfers of the other accounts, and its bulk insert (COPY on PostgreSQL,
    multi-row INSERTs on SQLite) into the bookings table with every index in place, so
    the database keeps the report index, the search index and its SQLite
    triggers as for any import. Left out is what the measurements never read:
    the upload and the statement archive's copy of each generated file."""
    os.environ["ZV_DATA_DIR"] = str(data_dir)
    sys.path.insert(0, str(BACKEND_DIR))
    from sqlalchemy import text

    from app.accounts.service import create_account
    from app.banks.schemas import BankCreate
    from app.banks.service import create_bank
    from app.core.config import load_settings
    from app.core.db import SessionLocal, init_engine

    init_engine(load_settings())
    rng = random.Random(7)
    today = date(2026, 12, 1)
    start = today - timedelta(days=365 * YEARS)
    with SessionLocal() as db:
        bank = create_bank(db, BankCreate(name="Bench-Bank", kind="fints"))
        per_account = TRANSACTIONS // ACCOUNTS
        for n, iban in enumerate(IBANS[:ACCOUNTS]):
            account = create_account(db, bank.id, iban, f"Konto {n + 1}", Decimal("1000.00"),
                                     scope="private" if n % 2 else "business")
            for year in range(YEARS):  # one statement file per year and account
                bookings = random_bookings(rng, per_account // YEARS, start + timedelta(days=365 * year), 365)
                stored = store_in_bulk(db, account, camt_statement(iban, bookings, f"A{n}Y{year}"))
                assert stored == len(bookings), (stored, len(bookings))
                db.commit()  # one file, one transaction, as imports are
                if db.get_bind().dialect.name == "postgresql":
                    # what autovacuum does in time for a database in use: without statistics
                    # of the rows just stored the planner misjudges the next statement's dedup
                    # lookups (seconds each at a million bookings)
                    db.execute(text("ANALYZE transactions"))
        category_ids = [row[0] for row in db.execute(text("SELECT id FROM categories"))]
        # about 70 % reviewed with a category, as after some months of use
        db.execute(text("UPDATE transactions SET reviewed = true, category_source = 'manual', "
                        "category_id = :c1 + (id % :n) WHERE id % 10 < 7"),
                   {"c1": min(category_ids), "n": len(category_ids)})
        db.commit()
        db.execute(text("ANALYZE"))
        db.commit()


def store_in_bulk(db, account, data: bytes) -> int:
    """Stores the booked entries of one generated statement as the import does
    (see fill); answers the number stored."""
    from app.camt.parser import parse_camt, statements_of
    from app.new_bookings.store import numbered_hashes, store_bookings

    entries = [entry for stmt in statements_of(parse_camt(data)) for entry in stmt.entries if entry.booked]
    stored = store_bookings(db, account, numbered_hashes([entries]), "camt", datetime.now(UTC))
    assert stored.duplicates == 0, stored
    return stored.new


def cpu_seconds(pid: int) -> float:
    """User plus system CPU time of a process (Linux); shows the service's own
    cost when other work on the machine stretches the wall-clock figures."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def target(measure: str, figure: str, condition: str, met: bool) -> str:
    """One line per target, the same in every bench, so bench/run_all.sh can collect them."""
    return f"TARGET {measure}: {figure} (target {condition}): {'met' if met else 'NOT met'}"


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(p / 100 * (len(ordered) - 1)))]


def timed(fn, runs: int) -> list[float]:
    fn()  # warm-up
    out = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        out.append((time.perf_counter() - t0) * 1000)
    return out


RAW_COLUMNS = ("id, account_id, booking_date, value_date, amount, currency, counterparty, counterparty_iban, "
               "purpose, category_id, category_source, reviewed, related_tx_id")


def raw_list_sql(where: str) -> str:
    return (f"SELECT {RAW_COLUMNS} FROM transactions {where} "
            "ORDER BY booking_date DESC, id DESC LIMIT 2000")


@contextmanager
def running_service(data_dir: Path, timeout: float):
    """The real service (uvicorn) on a free port over data_dir (and the database
    that ZV_DATABASE_URL names, if set), set up and logged in; yields the HTTP
    client and the server process."""
    port = free_port()
    env = {**os.environ, "ZV_DATA_DIR": str(data_dir), "PYTHONUNBUFFERED": "1"}
    server = subprocess.Popen(
        [sys.executable, "-m", "uvicorn", "app.main:app", "--host", "127.0.0.1", "--port", str(port),
         "--no-access-log", "--log-level", "warning"], cwd=BACKEND_DIR, env=env)
    try:
        client = httpx.Client(base_url=f"http://127.0.0.1:{port}", timeout=timeout)
        for _ in range(150):
            try:
                if client.get("/api/health").status_code == 200:
                    break
            except httpx.TransportError:
                pass
            time.sleep(0.1)
        client.post("/api/auth/setup", json={"pin": PIN}).raise_for_status()
        client.post("/api/auth/login", json={"pin": PIN}).raise_for_status()
        yield client, server
    finally:
        server.terminate()
        server.wait(timeout=10)


def raw_connection(database_url: str | None, data_dir: Path):
    """A plain driver connection (no SQLAlchemy, no service) to the bench database."""
    if database_url is None:
        return sqlite3.connect(data_dir / "zentavo.db", timeout=30, isolation_level=None, check_same_thread=False)
    import psycopg

    return psycopg.connect(database_url.replace("postgresql+psycopg://", "postgresql://"), autocommit=True)


class WriterProbe:
    """Another writer beside the import: changes one row every 5 ms and keeps the
    longest time a change had to wait, which is how long the import kept other
    writers out."""

    def __init__(self, database_url: str | None, data_dir: Path, category_id: int):
        self.conn = raw_connection(database_url, data_dir)
        self.sqlite = database_url is None
        self.category_id = category_id
        self.longest = 0.0
        self.failure: Exception | None = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self) -> None:
        try:
            self._probe()
        except Exception as exc:  # noqa: BLE001 - reported by __exit__
            self.failure = exc

    def _probe(self) -> None:
        marker = "?" if self.sqlite else "%s"
        while not self._stop.is_set():
            t0 = time.perf_counter()
            if self.sqlite:
                self.conn.execute("BEGIN IMMEDIATE")
            self.conn.execute(f"UPDATE categories SET sort_order = sort_order WHERE id = {marker}",
                              (self.category_id,))
            if self.sqlite:
                self.conn.execute("COMMIT")
            self.longest = max(self.longest, time.perf_counter() - t0)
            time.sleep(0.005)

    def __enter__(self) -> WriterProbe:
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._stop.set()
        self._thread.join()
        self.conn.close()
        if self.failure is not None:
            raise RuntimeError("writer probe failed") from self.failure


def run_pass(label: str, database_url: str | None, runs: int) -> dict:
    """Fills a fresh database, measures, prints the figures and answers them."""
    print(f"===== {label} =====", flush=True)
    with tempfile.TemporaryDirectory(prefix="zv-bench-") as tmp:
        data_dir = Path(tmp) / "data"
        with running_service(data_dir, timeout=120) as (client, server):
            t0 = time.perf_counter()
            fill(data_dir)
            print(f"filled {TRANSACTIONS} transactions in {ACCOUNTS} accounts over {YEARS} years "
                  f"in {time.perf_counter() - t0:.1f} s (through the import's store path)\n")
            # a fill longer than the session's idle time (a million bookings) ends the login
            client.post("/api/auth/login", json={"pin": PIN}).raise_for_status()
            return measure(client, raw_connection(database_url, data_dir), database_url, data_dir, runs,
                           server.pid)


def main() -> int:
    global TRANSACTIONS, IMPORT_BOOKINGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=40)
    passes = parser.add_mutually_exclusive_group()
    passes.add_argument("--sqlite-only", action="store_true", help="leave out the PostgreSQL pass")
    passes.add_argument("--postgres-only", action="store_true", help="leave out the SQLite pass")
    parser.add_argument("--transactions", type=int, default=TRANSACTIONS, help="size of the filled database")
    parser.add_argument("--import-bookings", type=int, default=IMPORT_BOOKINGS, help="bookings per measured import")
    parser.add_argument("--postgres-pass", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    TRANSACTIONS, IMPORT_BOOKINGS = args.transactions, args.import_bookings

    if args.postgres_pass:  # inside scripts/with_postgres.sh
        admin = os.environ["ZV_TEST_DATABASE_URL"]
        with raw_connection(admin, Path()) as conn:
            conn.execute("CREATE DATABASE zv_bench")
        url = admin.rsplit("/", 1)[0] + "/zv_bench"
        os.environ["ZV_DATABASE_URL"] = url
        figures = run_pass("PostgreSQL", url, args.runs)
        print("RESULT " + json.dumps(figures), flush=True)
        return 0

    figures = {} if args.postgres_only else {"SQLite": run_pass("SQLite", None, args.runs)}
    if not args.sqlite_only:
        print(flush=True)
        child = subprocess.run([str(WITH_POSTGRES), sys.executable, __file__, "--runs", str(args.runs),
                                "--transactions", str(TRANSACTIONS), "--import-bookings", str(IMPORT_BOOKINGS),
                                "--postgres-pass"], stdout=subprocess.PIPE, text=True)
        for line in child.stdout.splitlines():
            if line.startswith("RESULT "):
                figures["PostgreSQL"] = json.loads(line[len("RESULT "):])
            else:
                print(line)
        if "PostgreSQL" not in figures:
            print(f"PostgreSQL pass failed (exit {child.returncode})")
            return 1

    names = list(figures)
    print("\n===== side by side =====")
    print(f"{'':44}" + "".join(f"{name:>12}" for name in names))
    for case in figures[names[0]]["list_p95_ms"]:
        print(f"{'list p95 ms, ' + case:44}" + "".join(f"{figures[n]['list_p95_ms'][case]:12.1f}" for n in names))
    for case in figures[names[0]]["first_screen_p95_ms"]:
        print(f"{'first screen p95 ms, ' + case:44}"
              + "".join(f"{figures[n]['first_screen_p95_ms'][case]:12.1f}" for n in names))
    for case in figures[names[0]]["stats_p95_ms"]:
        print(f"{'totals p95 ms, ' + case:44}" + "".join(f"{figures[n]['stats_p95_ms'][case]:12.1f}" for n in names))
    print(f"{'unreviewed count p95 ms':44}" + "".join(f"{figures[n]['count_p95_ms']:12.1f}" for n in names))
    for run in range(len(figures[names[0]]["import_s"])):
        print(f"{f'import of {IMPORT_BOOKINGS} bookings, run {run + 1}, s':44}"
              + "".join(f"{figures[n]['import_s'][run]:12.2f}" for n in names))
    print(f"{'longest wait of another writer, ms':44}"
          + "".join(f"{max(figures[n]['writer_wait_ms']):12.1f}" for n in names))
    print(f"load average now: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print()
    for n in names:
        for case, p95 in figures[n]["list_p95_ms"].items():
            print(target(f"{n}, {TRANSACTIONS} bookings, list of 2 000, {case}, p95", f"{p95:.1f} ms",
                         f"< {LIST_TARGET_MS} ms", p95 < LIST_TARGET_MS))
        for case, p95 in figures[n]["first_screen_p95_ms"].items():
            print(target(f"{n}, {TRANSACTIONS} bookings, first screen, {case}, p95", f"{p95:.1f} ms",
                         f"< {FIRST_SCREEN_TARGET_MS} ms", p95 < FIRST_SCREEN_TARGET_MS))
        slowest = max(figures[n]["import_s"])
        print(target(f"{n}, import of {IMPORT_BOOKINGS} bookings, slowest run", f"{slowest:.2f} s",
                     f"< {IMPORT_TARGET_S:.0f} s", slowest < IMPORT_TARGET_S))
    ok = all(figures[n]["targets_met"] for n in names)
    print(f"\ntargets: list p95 < {LIST_TARGET_MS} ms, first screen p95 < {FIRST_SCREEN_TARGET_MS} ms, "
          f"import < {IMPORT_TARGET_S:.0f} s: "
          + ("met" if ok else "NOT met"))
    return 0 if ok else 1


def measure(client: httpx.Client, raw, database_url: str | None, data_dir: Path, runs: int,
            server_pid: int) -> dict:
    figures: dict = {"list_p95_ms": {}, "import_s": [], "writer_wait_ms": []}
    accounts = [a["id"] for a in client.get("/api/accounts").raise_for_status().json()]
    category = client.get("/api/categories").json()[3]["id"]
    # a purpose held by one booking only and no other's substring ("Wort Wort 12345", five digits)
    unique = next(purpose.casefold() for (purpose,) in raw.execute(
        "SELECT purpose FROM transactions GROUP BY purpose HAVING count(*) = 1 ORDER BY purpose").fetchall()
        if len(purpose.rsplit(" ", 1)[-1]) == 5)
    cases = [
        ("no filter", {}, ""),
        ("reviewed=false", {"reviewed": "false"}, "WHERE reviewed = false"),
        ("2 accounts + date_from", {"account_ids": accounts[:2], "date_from": "2025-01-01"},
         f"WHERE account_id IN ({accounts[0]}, {accounts[1]}) AND booking_date >= '2025-01-01'"),
        ("q=miete (search)", {"q": "miete"}, "WHERE search_text LIKE '%miete%'"),
        ("category_id", {"category_id": category}, f"WHERE category_id = {category}"),
        ("all filters", {"reviewed": "false", "q": "rechnung", "date_from": "2023-01-01",
                         "account_ids": accounts[:3]},
         f"WHERE reviewed = false AND search_text LIKE '%rechnung%' AND booking_date >= '2023-01-01' "
         f"AND account_id IN ({accounts[0]}, {accounts[1]}, {accounts[2]})"),
        # the search at its extremes: no match, exactly one booking, about a sixth of all
        ("q matching nothing", {"q": "zqxv"}, "WHERE search_text LIKE '%zqxv%'"),
        ("q matching one booking", {"q": unique}, f"WHERE search_text LIKE '%{unique}%'"),
        ("q matching a sixth (gutschrift)", {"q": "gutschrift"}, "WHERE search_text LIKE '%gutschrift%'"),
    ]
    ok = True
    print(f"{'GET /transactions?limit=2000':32} {'rows':>5} {'p50 ms':>8} {'p95 ms':>8} "
          f"{'raw p50':>8} {'raw p95':>8} {'ratio p95':>9} {'svc CPU ms':>10}")
    for name, params, where in cases:
        params = {**params, "limit": 2000}
        rows = len(client.get("/api/transactions", params=params).json())
        raw_rows = len(raw.execute(raw_list_sql(where)).fetchall())
        assert rows == raw_rows, (name, rows, raw_rows)
        c0 = cpu_seconds(server_pid)
        api = timed(lambda: client.get("/api/transactions", params=params).raise_for_status(), runs)
        cpu_ms = (cpu_seconds(server_pid) - c0) / (runs + 1) * 1000
        sql = timed(lambda: raw.execute(raw_list_sql(where)).fetchall(), runs)
        p95 = percentile(api, 95)
        figures["list_p95_ms"][name] = p95
        ok &= p95 < LIST_TARGET_MS
        print(f"  {name:30} {rows:5d} {percentile(api, 50):8.1f} {p95:8.1f} {percentile(sql, 50):8.1f} "
              f"{percentile(sql, 95):8.1f} {p95 / max(percentile(sql, 95), 0.001):8.1f}x {cpu_ms:10.1f}")

    # What the transactions screen asks for first: the rows that fill the screen.
    print(f"\n{'GET /transactions?limit=50 (first screen)':44} {'p50 ms':>8} {'p95 ms':>8} {'svc CPU ms':>10}")
    for name, params, _where in cases:
        params = {**params, "limit": FIRST_SCREEN_ROWS}
        c0 = cpu_seconds(server_pid)
        api = timed(lambda: client.get("/api/transactions", params=params).raise_for_status(), runs)
        cpu_ms = (cpu_seconds(server_pid) - c0) / (runs + 1) * 1000
        p95 = percentile(api, 95)
        figures.setdefault("first_screen_p95_ms", {})[name] = p95
        ok &= p95 < FIRST_SCREEN_TARGET_MS
        print(f"  {name:42} {percentile(api, 50):8.1f} {p95:8.1f} {cpu_ms:10.1f}")

    print(f"\nGET /transactions/stats (count and sums over the whole filter) {'matches':>8} {'p50 ms':>8} {'p95 ms':>8}")
    for name, params in [("no filter", {}), ("reviewed=false", {"reviewed": "false"}),
                         ("q=gutschrift + direction=out", {"q": "gutschrift", "direction": "out"})]:
        matched = client.get("/api/transactions/stats", params=params).json()["count"]
        stats_times = timed(lambda: client.get("/api/transactions/stats", params=params).raise_for_status(), runs)
        figures.setdefault("stats_p95_ms", {})[name] = percentile(stats_times, 95)
        print(f"  {name:58} {matched:8d} {percentile(stats_times, 50):8.1f} {percentile(stats_times, 95):8.1f}")

    count = timed(lambda: client.get("/api/transactions/stats/unreviewed").raise_for_status(), runs)
    raw_count = timed(lambda: raw.execute("SELECT count(*) FROM transactions WHERE reviewed = false").fetchone(),
                      runs)
    figures["count_p95_ms"] = percentile(count, 95)
    print(f"\nGET /transactions/stats/unreviewed  p50 {percentile(count, 50):.1f} ms  p95 {percentile(count, 95):.1f} ms"
          f"  (raw count p95 {percentile(raw_count, 95):.1f} ms)")

    bank = client.post("/api/banks", json={"name": "Import-Bench", "kind": "fints"}).json()
    sys.path.insert(0, str(BACKEND_DIR))
    from app.accounts.service import create_account
    from app.core.db import SessionLocal
    with SessionLocal() as db:
        account_id = create_account(db, bank["id"], IMPORT_IBAN, "Import").id
        db.commit()
    rng = random.Random(11)
    times, cpu = [], []
    for run in range(3):
        data = camt_statement(IMPORT_IBAN, random_bookings(rng, IMPORT_BOOKINGS, date(2026, 1, 1), 300), f"I{run}")
        with WriterProbe(database_url, data_dir, category) as probe:
            c0, t0 = cpu_seconds(server_pid), time.perf_counter()
            response = client.post(f"/api/accounts/{account_id}/import-camt", files={"file": ("i.xml", data)})
            times.append(time.perf_counter() - t0)
            cpu.append(cpu_seconds(server_pid) - c0)
        figures["writer_wait_ms"].append(probe.longest * 1000)
        response.raise_for_status()
        assert response.json()["new_transactions"] == IMPORT_BOOKINGS, response.json()
    print(f"\nPOST import-camt, {IMPORT_BOOKINGS} bookings ({len(data) / 1e6:.1f} MB): "
          + ", ".join(f"{t:.2f} s" for t in times) + f"  (max {max(times):.2f} s; service CPU "
          + ", ".join(f"{c:.2f}" for c in cpu) + " s)")
    print("longest wait of another writer during each import: "
          + ", ".join(f"{w:.0f} ms" for w in figures["writer_wait_ms"]))
    print(f"load average during the run: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    ok &= max(times) < IMPORT_TARGET_S
    raw.close()
    figures.update(import_s=times, targets_met=bool(ok))
    return figures


if __name__ == "__main__":
    sys.exit(main())
