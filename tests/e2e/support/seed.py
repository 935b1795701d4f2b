"""Seeds banks and accounts through the backend's own service layer.

Reads a JSON list of banks on stdin: [{"name": ..., "accounts": [{"label", "iban"?, "balance"?,
"include_in_total"?, "auto_sync"?, "scope"?, "holder_name"?}]}] and prints the created ids as JSON.
Run with the backend's interpreter, in backend/, with the test's ZV_DATA_DIR.
"""

import json
import sys
from decimal import Decimal

from sqlalchemy.orm import Session

from app.accounts import service as accounts
from app.accounts.models import Account
from app.banks import service as banks
from app.banks.schemas import BankCreate
from app.core.config import load_settings
from app.core.db import SessionLocal, init_engine
from app.core.migrate import upgrade_to_head


def german_iban(blz: str, number: int) -> str:
    bban = f"{blz}{number:010d}"
    # ISO 13616 check digits: move "DE00" to the end, letters as numbers, 98 - mod 97.
    check = 98 - int(bban + "131400") % 97
    return f"DE{check:02d}{bban}"


def open_database() -> None:
    upgrade_to_head(init_engine(load_settings()))


def create_banks(db: Session, bank_specs: list[dict]) -> list[tuple[int, list[Account]]]:
    """Creates each bank with its accounts; returns (bank id, accounts) in the given order."""
    created = []
    for b_index, bank_spec in enumerate(bank_specs):
        blz = f"{10020030 + b_index:08d}"
        bank = banks.create_bank(db, BankCreate(name=bank_spec["name"], kind="fints", blz=blz))
        bank_accounts = [
            accounts.create_account(
                db, bank.id, acc.get("iban") or german_iban(blz, 1000 + a_index), acc["label"],
                Decimal(str(acc.get("balance", "0"))),
                scope=acc.get("scope", "business"),
                include_in_total=acc.get("include_in_total", True),
                auto_sync=acc.get("auto_sync", True),
                holder_name=acc.get("holder_name"),
            )
            for a_index, acc in enumerate(bank_spec.get("accounts", []))
        ]
        created.append((bank.id, bank_accounts))
    return created


def main() -> None:
    spec = json.load(sys.stdin)
    open_database()
    with SessionLocal() as db:
        created = [{"bank_id": bank_id, "account_ids": [a.id for a in accs]} for bank_id, accs in create_banks(db, spec)]
        db.commit()
    json.dump(created, sys.stdout)


if __name__ == "__main__":
    main()
