"""Seeds one bank with two accounts and many generated bookings through the backend's own
import path (the one statement imports and bank syncs use), for the page tests and benchmarks
of long lists.

Reads JSON on stdin: {"count": number of bookings, "days": spread over that many days up to
today, "transfer_every": every n-th booking is an internal transfer between the two accounts
(two bookings), "seed": random seed}.
Prints {"account_ids", "count", "income", "expense", "transfers", "received"} — the figures worked
out here from the generated bookings, for the whole period: income and expense without the
transfers; `received`: how many bookings have money coming in (transfers included).
Run with the backend's interpreter, in backend/, with the test's ZV_DATA_DIR, after the PIN setup.
"""

import json
import random
import sys
from dataclasses import dataclass
from datetime import date, timedelta
from decimal import Decimal

from app.core.db import SessionLocal
from app.new_bookings.store import numbered_hashes, store_bookings
from seed import create_banks, open_database

PAYEES = [
    ("STROMIO Energie AG", "Abschlag Strom"), ("Bäckerei Müller", "Kartenzahlung"), ("Telekom Deutschland", "Mobilfunk"),
    ("Kunde Nord GmbH", "Rechnung"), ("Bürobedarf Schmidt", "Druckerpapier"), ("Stadtwerke Süd", "Wasser"),
    ("Tankstelle Ost", "Diesel"), ("Versicherung Rhein", "Beitrag"), ("Kunde Süd AG", "Honorar"), ("Buchladen", "Fachbuch"),
]


@dataclass
class Entry:
    booking_date: date
    amount: Decimal
    counterparty: str | None
    counterparty_iban: str | None
    purpose: str | None
    value_date: date | None = None
    currency: str | None = "EUR"
    end_to_end_id: str | None = None
    mandate_id: str | None = None
    reference: str | None = None
    booking_text: str | None = None


def main() -> None:
    spec = json.load(sys.stdin)
    count, days = int(spec["count"]), int(spec.get("days", 720))
    transfer_every = int(spec.get("transfer_every", 0))
    rng = random.Random(spec.get("seed", 1))
    open_database()
    today = date.today()
    with SessionLocal() as db:
        [(_, accounts)] = create_banks(db, [{"name": "Testbank Viel", "accounts": [
            {"label": "Geschäftskonto"}, {"label": "Rücklagen"}]}])
        per_account: list[list[Entry]] = [[], []]
        income = expense = Decimal(0)
        transfers = made = received = 0
        while made < count:
            booked = today - timedelta(days=made * days // count)
            if transfer_every and made % transfer_every == transfer_every - 1 and made + 2 <= count:
                amount = Decimal(rng.randint(10_000, 90_000)) / 100
                per_account[0].append(Entry(booked, -amount, "Rücklagen", accounts[1].iban, f"Umbuchung {made}"))
                per_account[1].append(Entry(booked, amount, "Geschäftskonto", accounts[0].iban, f"Umbuchung {made}"))
                transfers += 2
                received += 1
                made += 2
                continue
            payee, purpose = PAYEES[made % len(PAYEES)]
            cents = rng.randint(100, 250_000)
            amount = Decimal(cents if "Kunde" in payee else -cents) / 100
            per_account[made % 2].append(Entry(booked, amount, payee, None, f"{purpose} {made}"))
            if amount > 0:
                income += amount
                received += 1
            else:
                expense += amount
            made += 1
        ids = []
        for account, entries in zip(accounts, per_account):
            store_bookings(db, account, numbered_hashes([entries]), "camt")
            ids.append(account.id)
        db.commit()
    json.dump({"account_ids": ids, "count": count, "income": float(income), "expense": float(expense),
               "transfers": transfers, "received": received}, sys.stdout)


if __name__ == "__main__":
    main()
