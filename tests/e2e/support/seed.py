"""Seeds banks and accounts through the backend's own service layer.

Reads a JSON list of banks on stdin: [{"name": ..., "accounts": [{"label", "balance",
"include_in_total"?, "auto_sync"?, "scope"?}]}] and prints the created ids as JSON.
Run with the backend's interpreter, in backend/, with the test's ZV_DATA_DIR.
"""

import json
import sys
from decimal import Decimal

from app.accounts import service as accounts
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


def main() -> None:
    spec = json.load(sys.stdin)
    engine = init_engine(load_settings())
    upgrade_to_head(engine)
    created = []
    with SessionLocal() as db:
        for b_index, bank_spec in enumerate(spec):
            blz = f"{10020030 + b_index:08d}"
            bank = banks.create_bank(db, BankCreate(name=bank_spec["name"], kind="fints", blz=blz))
            ids = []
            for a_index, acc in enumerate(bank_spec.get("accounts", [])):
                account = accounts.create_account(
                    db, bank.id, german_iban(blz, 1000 + a_index), acc["label"], Decimal(str(acc["balance"])),
                    scope=acc.get("scope", "business"),
                    include_in_total=acc.get("include_in_total", True),
                    auto_sync=acc.get("auto_sync", True),
                )
                ids.append(account.id)
            created.append({"bank_id": bank.id, "account_ids": ids})
        db.commit()
    json.dump(created, sys.stdout)


if __name__ == "__main__":
    main()
