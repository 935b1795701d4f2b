"""Seeds banks, accounts and bookings for the bookkeeping page tests through the backend's own service layer.

Reads JSON on stdin:
  {"banks": [{"name", "accounts": [{"label", "scope"?, "holder_name"?}]}],
   "transactions": [{"account": index over all accounts, "days_ago", "amount", "counterparty"?,
                     "purpose"?, "counterparty_iban"?, "end_to_end_id"?, "mandate_id"?, "fints_id"?,
                     "counterparty_account"?: index of an own account whose IBAN is the counterparty's,
                     "category"?: name, "category_source"?, "reviewed"?}]}
Prints {"account_ids": [...], "account_ibans": [...], "transaction_ids": [...], "categories": {name: id}}.
Run with the backend's interpreter, in backend/, with the test's ZV_DATA_DIR, after the PIN setup
(which creates the default categories).
"""

import json
import sys
from datetime import date, timedelta
from decimal import Decimal

from sqlalchemy import select

from app.categories.models import Category
from app.core.clock import system_clock
from app.core.db import SessionLocal
from app.transactions.dedup import dedup_hash
from app.transactions.models import Transaction
from seed import create_banks, open_database


def main() -> None:
    spec = json.load(sys.stdin)
    open_database()
    today = date.today()
    with SessionLocal() as db:
        categories = {c.name: c.id for c in db.scalars(select(Category))}
        account_list = [account for _, bank_accounts in create_banks(db, spec["banks"]) for account in bank_accounts]
        tx_ids = []
        for index, t in enumerate(spec["transactions"]):
            booked = today - timedelta(days=t["days_ago"])
            amount = Decimal(str(t["amount"]))
            category = t.get("category")
            counterparty_iban = t.get("counterparty_iban")
            if "counterparty_account" in t:
                counterparty_iban = account_list[t["counterparty_account"]].iban
            tx = Transaction(
                account_id=account_list[t["account"]].id, booking_date=booked,
                value_date=booked + timedelta(days=t.get("value_days_later", 0)), amount=amount,
                counterparty=t.get("counterparty"), counterparty_iban=counterparty_iban,
                purpose=t.get("purpose"), end_to_end_id=t.get("end_to_end_id"), mandate_id=t.get("mandate_id"),
                fints_id=t.get("fints_id"), source="camt",
                category_id=categories[category] if category else None,
                category_source=t.get("category_source", "manual") if category else None,
                reviewed=t.get("reviewed", False),
                dedup_hash=dedup_hash(booked, amount, counterparty_iban, f"seed-{index}", t.get("purpose")),
                created_at=system_clock(),
            )
            db.add(tx)
            db.flush()
            tx_ids.append(tx.id)
        result = {"account_ids": [a.id for a in account_list], "account_ibans": [a.iban for a in account_list],
                  "transaction_ids": tx_ids, "categories": categories}
        db.commit()
        json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
