"""Rules benchmark: re-applying 200 rules over 100 000 bookings, and rules during a
10 000-booking CAMT import.

Starts the real service (uvicorn) on a fresh data directory, stores 100 000
bookings of 5 accounts (10 % categorised by hand), creates 200 rules over HTTP
(on counterparty, purpose and IBAN, some limited to accounts, mixed priorities)
and measures over HTTP:

  POST /api/rules/reapply-all              first run (writes) and repeat runs (nothing to change)
  POST /api/accounts/{id}/import-camt      10 000 bookings, with and without the 200 rules

Target: re-apply under 2 s. Prints bookings per second.

Run: ~/.cache/zentavo/backend-venv/bin/python bench/backend/bench_rules.py [--runs N]
"""

from __future__ import annotations

import argparse
import os
import random
import string
import sys
import tempfile
import time
from datetime import UTC, date, datetime, timedelta
from decimal import Decimal
from pathlib import Path

import httpx

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_backend import BACKEND_DIR, IBANS, camt_statement, running_service  # noqa: E402

BOOKINGS = 100_000
RULES = 200
IMPORT_BOOKINGS = 10_000
REAPPLY_TARGET_S = 2.0
IMPORT_IBANS = ["DE75512108001245126199", "DE27100777770209299700"]


def merchants(rng: random.Random, count: int) -> list[tuple[str, str]]:
    """(name, IBAN) of made-up counterparties; the IBANs need not be valid for matching."""
    out = []
    for n in range(count):
        name = "".join(rng.choices(string.ascii_uppercase, k=rng.randint(4, 9)))
        out.append((f"{name} {rng.choice(['GmbH', 'AG', 'KG', 'e.K.', 'Markt', 'Service'])}",
                    f"DE{n:02d}{rng.randint(10**17, 10**18 - 1)}"))
    return out


def booking_values(rng: random.Random, partners, count: int, start: date, days: int):
    for _ in range(count):
        name, iban = rng.choice(partners)
        cents = rng.randint(100, 250_000) * (1 if rng.random() < 0.3 else -1)
        yield (start + timedelta(days=rng.randrange(days)), Decimal(cents) / 100, name, iban,
               f"{rng.choice(['Rechnung', 'Abschlag', 'Beitrag', 'Bestellung', 'Vertrag'])} "
               f"{rng.randint(1000, 99999)} Kunde {rng.randint(100, 999)}")


def fill(data_dir: Path, partners) -> list[int]:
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
    rng = random.Random(5)
    now = datetime.now(UTC)
    with SessionLocal() as db:
        bank = create_bank(db, BankCreate(name="Bench-Bank", kind="fints"))
        accounts = [create_account(db, bank.id, iban, f"Konto {n + 1}").id for n, iban in enumerate(IBANS)]
        manual_category = db.scalars(select(Category.id).where(Category.direction == "out")).first()
        rows = []
        for n, (day, amount, name, iban, purpose) in enumerate(
                booking_values(rng, partners, BOOKINGS, date(2021, 1, 1), 365 * 5)):
            manual = n % 10 == 0
            rows.append(dict(
                account_id=accounts[n % len(accounts)], booking_date=day, value_date=day, amount=amount,
                counterparty=name, counterparty_iban=iban, purpose=purpose, source="camt",
                category_id=manual_category if manual else None, category_source="manual" if manual else None,
                reviewed=manual, dedup_hash=f"bench-{n}", search_text=search_text_of(name, purpose, iban),
                created_at=now))
        db.execute(insert(Transaction), rows)
        db.commit()
    return accounts


def create_rules(client: httpx.Client, partners, accounts: list[int]) -> None:
    rng = random.Random(9)
    categories = client.get("/api/categories").json()
    outgoing = [c["id"] for c in categories if c["direction"] == "out"]
    incoming = [c["id"] for c in categories if c["direction"] in ("in", "both")]
    for n, (name, iban) in enumerate(rng.sample(partners, RULES)):
        field, pattern = rng.choice([("counterparty", name.split()[0].lower()), ("iban", iban[:4] + " " + iban[4:12]),
                                     ("purpose", f"Kunde {rng.randint(100, 999)}")])
        body = {"pattern": pattern, "field": field, "priority": rng.choice([10, 50, 100, 100, 100]),
                "category_id": rng.choice(outgoing if n % 4 else incoming),
                "account_ids": rng.sample(accounts, 2) if n % 5 == 0 else None}
        client.post("/api/rules?apply_to=none", json=body).raise_for_status()


def timed_post(client: httpx.Client, path: str, **kwargs) -> tuple[float, dict]:
    t0 = time.perf_counter()
    response = client.post(path, **kwargs)
    elapsed = time.perf_counter() - t0
    response.raise_for_status()
    return elapsed, response.json()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    partners = merchants(random.Random(3), 400)

    with tempfile.TemporaryDirectory(prefix="zv-bench-rules-") as tmp:
        data_dir = Path(tmp) / "data"
        with running_service(data_dir, timeout=120) as (client, _server):
            t0 = time.perf_counter()
            accounts = fill(data_dir, partners)
            create_rules(client, partners, accounts)
            print(f"stored {BOOKINGS} bookings (10 % categorised by hand) and created {RULES} rules "
                  f"in {time.perf_counter() - t0:.1f} s\n")
            return measure(client, partners, args.runs)


def measure(client: httpx.Client, partners, runs: int) -> int:
    first, result = timed_post(client, "/api/rules/reapply-all")
    print(f"POST /rules/reapply-all, {RULES} rules over {BOOKINGS} bookings")
    print(f"  first run:   {first:6.2f} s  {BOOKINGS / first:9.0f} bookings/s  ({result['updated']} updated)")
    repeats = []
    for _ in range(runs):
        elapsed, result = timed_post(client, "/api/rules/reapply-all")
        repeats.append(elapsed)
        assert result["updated"] == 0, result
    worst = max([first, *repeats])
    print(f"  repeat runs: " + ", ".join(f"{t:.2f} s" for t in repeats)
          + f"  {BOOKINGS / max(repeats):9.0f} bookings/s  (nothing to change)")

    bank = client.post("/api/banks", json={"name": "Import-Bench", "kind": "fints"}).json()
    rng = random.Random(13)
    print(f"\nPOST import-camt, {IMPORT_BOOKINGS} new bookings each")
    rules = client.get("/api/rules").json()
    timings = {}
    for label, iban in (("with 200 rules", IMPORT_IBANS[0]), ("without rules", IMPORT_IBANS[1])):
        if label == "without rules":
            for rule in rules:
                client.delete(f"/api/rules/{rule['id']}?cascade=keep").raise_for_status()
        account_id = add_account(bank["id"], iban, label)
        values = list(booking_values(rng, partners, IMPORT_BOOKINGS, date(2026, 1, 1), 300))
        data = camt_statement(iban, values, label[:4])
        elapsed, result = timed_post(client, f"/api/accounts/{account_id}/import-camt",
                                     files={"file": ("i.xml", data)})
        assert result["new_transactions"] == IMPORT_BOOKINGS, result
        categorised = sum(1 for t in client.get("/api/transactions", params={"account_ids": account_id,
                                                                              "limit": 2000}).json()
                          if t["category_source"] == "rule")
        timings[label] = elapsed
        print(f"  {label:15} {elapsed:6.2f} s  {IMPORT_BOOKINGS / elapsed:9.0f} bookings/s"
              f"  ({categorised} of the newest 2000 categorised by a rule)")
        if label == "with 200 rules":
            step, matched = rules_step_alone(values, account_id)
            print(f"  {'rules step alone':15} {step:6.2f} s  {IMPORT_BOOKINGS / step:9.0f} bookings/s"
                  f"  ({matched} categorised; in-process, the import's hook on the same bookings)")
    print(f"  cost of the rules during import: {timings['with 200 rules'] - timings['without rules']:+.2f} s")

    ok = worst < REAPPLY_TARGET_S
    print(f"\ntarget: re-apply < {REAPPLY_TARGET_S:.0f} s: " + ("met" if ok else "NOT met")
          + f" (slowest run {worst:.2f} s)")
    return 0 if ok else 1


def rules_step_alone(values, account_id: int) -> tuple[float, int]:
    from app.core.db import SessionLocal
    from app.rules.engine import categorize_new_rows
    rows = [dict(account_id=account_id, amount=amount, counterparty=name, purpose=purpose, counterparty_iban=iban)
            for _day, amount, name, iban, purpose in values]
    with SessionLocal() as db:
        t0 = time.perf_counter()
        matched = categorize_new_rows(db, rows)
        return time.perf_counter() - t0, matched


def add_account(bank_id: int, iban: str, label: str) -> int:
    """Accounts of FinTS banks come from the bank; the benchmark adds them through the service."""
    from app.accounts.service import create_account
    from app.core.db import SessionLocal
    with SessionLocal() as db:
        account_id = create_account(db, bank_id, iban, label).id
        db.commit()
    return account_id


if __name__ == "__main__":
    sys.exit(main())
