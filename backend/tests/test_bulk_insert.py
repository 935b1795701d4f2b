"""New bookings written in bulk are stored exactly as SQLAlchemy's own INSERT stores them."""

from datetime import UTC, date, datetime
from decimal import Decimal

from sqlalchemy import insert, text

from app.new_bookings.bulk_insert import insert_rows
from app.transactions.models import Transaction
from test_banks import seed_account, seed_bank


def rows_for(account_id: int, count: int) -> list[dict]:
    """Rows as the store builds them, with the values whose conversion matters:
    cents, dates, times with microseconds, booleans, NULLs, quotes and umlauts."""
    return [dict(account_id=account_id, booking_date=date(2026, 1, 1 + i % 28),
                 value_date=None if i % 3 else date(2026, 1, 2 + i % 27),
                 amount=Decimal("-1250.05") if i % 2 else Decimal(i) / 100, currency="EUR",
                 counterparty=None if i % 5 == 0 else f"Bäckerei 'Süd' {i}", counterparty_iban="DE89370400440532013000",
                 purpose=f"Rechnung {i}; \"Nr.\" ?", end_to_end_id=None, mandate_id=None, bank_reference=f"R{i}",
                 booking_text="LASTSCHRIFT", source="fints", reviewed=False, dedup_hash=f"{i:064x}",
                 search_text=f"bäckerei süd {i}", created_at=datetime(2026, 3, 1, 9, 0, 0, 123456, tzinfo=UTC),
                 category_id=None, category_source=None, rule_id=None)
            for i in range(count)]


def stored(db, account_id: int) -> list[tuple]:
    result = db.execute(text("SELECT * FROM transactions WHERE account_id = :a ORDER BY dedup_hash"), {"a": account_id})
    skip = {"id", "account_id"}
    return [tuple(v for k, v in row._mapping.items() if k not in skip) for row in result]


def test_rows_are_stored_as_sqlalchemys_insert_stores_them_and_their_ids_come_back(db):
    bank = seed_bank(db)
    ours = seed_account(db, bank.id, iban="DE02120300000000202051")
    theirs = seed_account(db, bank.id, iban="DE89370400440532013000", label="Spar")
    count = 2345  # more than one batch of rows per statement
    wanted = [f"{i:064x}" for i in (0, 999, 1000, 2344)]
    ids = insert_rows(db, ours.id, rows_for(ours.id, count), wanted)
    db.execute(insert(Transaction.__table__), rows_for(theirs.id, count))
    db.commit()

    assert stored(db, ours.id) == stored(db, theirs.id) and len(stored(db, ours.id)) == count
    for digest in wanted:
        assert db.get(Transaction, ids[digest]).dedup_hash == digest
