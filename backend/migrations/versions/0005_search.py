"""Substring search index over the bookings' search text: FTS5 with trigrams on SQLite, pg_trgm on PostgreSQL.

On SQLite the index is an external-content FTS5 table over `transactions.search_text`,
kept in step with the bookings by triggers, so every way a booking is written (ORM,
bulk insert of an import, cascades from a deleted account) updates it.

Revision ID: 0005_search
Revises: 0004_reports
"""
from alembic import op
import sqlalchemy as sa

revision = "0005_search"
down_revision = "0004_reports"
branch_labels = None
depends_on = None

_SQLITE_UP = [
    "CREATE VIRTUAL TABLE transactions_fts USING fts5("
    "search_text, content='transactions', content_rowid='id', tokenize='trigram')",
    "CREATE TRIGGER transactions_fts_insert AFTER INSERT ON transactions BEGIN "
    "INSERT INTO transactions_fts(rowid, search_text) VALUES (new.id, new.search_text); END",
    "CREATE TRIGGER transactions_fts_delete AFTER DELETE ON transactions BEGIN "
    "INSERT INTO transactions_fts(transactions_fts, rowid, search_text) "
    "VALUES ('delete', old.id, old.search_text); END",
    "CREATE TRIGGER transactions_fts_update AFTER UPDATE OF search_text ON transactions BEGIN "
    "INSERT INTO transactions_fts(transactions_fts, rowid, search_text) "
    "VALUES ('delete', old.id, old.search_text); "
    "INSERT INTO transactions_fts(rowid, search_text) VALUES (new.id, new.search_text); END",
    "INSERT INTO transactions_fts(transactions_fts) VALUES ('rebuild')",
]

_SQLITE_DOWN = [
    "DROP TRIGGER IF EXISTS transactions_fts_update",
    "DROP TRIGGER IF EXISTS transactions_fts_delete",
    "DROP TRIGGER IF EXISTS transactions_fts_insert",
    "DROP TABLE IF EXISTS transactions_fts",
]


def upgrade() -> None:
    dialect = op.get_context().dialect.name
    if dialect == "sqlite":
        for statement in _SQLITE_UP:
            op.execute(sa.text(statement))
    elif dialect == "postgresql":
        op.execute(sa.text("CREATE EXTENSION IF NOT EXISTS pg_trgm"))
        op.execute(sa.text(
            "CREATE INDEX ix_transactions_search_trgm ON transactions USING gin (search_text gin_trgm_ops)"))


def downgrade() -> None:
    dialect = op.get_context().dialect.name
    if dialect == "sqlite":
        for statement in _SQLITE_DOWN:
            op.execute(sa.text(statement))
    elif dialect == "postgresql":
        op.execute(sa.text("DROP INDEX IF EXISTS ix_transactions_search_trgm"))
