"""Banking tables: bank connections, accounts, categories, transactions.

Revision ID: 0002_banking
Revises: 0001_core
"""
from alembic import op
import sqlalchemy as sa

revision = "0002_banking"
down_revision = "0001_core"
branch_labels = None
depends_on = None


def upgrade() -> None:
    op.create_table(
        "bank_connections",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("name", sa.String(100), nullable=False),
        sa.Column("kind", sa.String(16), nullable=False),
        sa.Column("blz", sa.String(8), nullable=True),
        sa.Column("fints_url", sa.String(500), nullable=True),
        sa.Column("login", sa.String(200), nullable=True),
        sa.Column("tan_method", sa.String(10), nullable=True),
        sa.Column("connector_kind", sa.String(16), nullable=True),
        sa.Column("secret_encrypted", sa.LargeBinary, nullable=True),
        sa.Column("has_sca", sa.Boolean, nullable=False, server_default=sa.false()),
        sa.Column("sync_interval_minutes", sa.Integer, nullable=True),
        sa.Column("sort_order", sa.Integer, nullable=False, server_default="0"),
        sa.Column("created_at", sa.DateTime, nullable=False),
    )
    op.create_table(
        "accounts",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("bank_id", sa.Integer, sa.ForeignKey("bank_connections.id", ondelete="CASCADE"), nullable=False),
        sa.Column("iban", sa.String(34), nullable=False),
        sa.Column("bic", sa.String(11), nullable=True),
        sa.Column("label", sa.String(100), nullable=False),
        sa.Column("holder_name", sa.String(140), nullable=True),
        sa.Column("currency", sa.String(3), nullable=False, server_default="EUR"),
        sa.Column("balance", sa.BigInteger, nullable=False, server_default="0"),  # integer cents
        sa.Column("balance_date", sa.Date, nullable=True),
        sa.Column("include_in_total", sa.Boolean, nullable=False, server_default=sa.true()),
        sa.Column("auto_sync", sa.Boolean, nullable=False, server_default=sa.true()),
        sa.Column("scope", sa.String(16), nullable=False, server_default="business"),
        sa.Column("sort_order", sa.Integer, nullable=False, server_default="0"),
        sa.Column("created_at", sa.DateTime, nullable=False),
        sa.UniqueConstraint("bank_id", "iban", name="uq_accounts_bank_iban"),
    )
    op.create_index("ix_accounts_bank_id", "accounts", ["bank_id"])
    op.create_table(
        "categories",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("name", sa.String(100), nullable=False),
        sa.Column("direction", sa.String(8), nullable=False),
        sa.Column("scope", sa.String(16), nullable=False),
        sa.Column("color", sa.String(7), nullable=True),
        sa.Column("parent_id", sa.Integer, sa.ForeignKey("categories.id", ondelete="SET NULL"), nullable=True),
        sa.Column("datev_account", sa.String(8), nullable=True),
        sa.Column("sort_order", sa.Integer, nullable=False, server_default="0"),
        sa.UniqueConstraint("name", "direction", "scope", name="uq_categories_name"),
    )
    op.create_table(
        "transactions",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("account_id", sa.Integer, sa.ForeignKey("accounts.id", ondelete="CASCADE"), nullable=False),
        sa.Column("booking_date", sa.Date, nullable=False),
        sa.Column("value_date", sa.Date, nullable=True),
        sa.Column("amount", sa.BigInteger, nullable=False),  # integer cents, positive is money received
        sa.Column("currency", sa.String(3), nullable=False, server_default="EUR"),
        sa.Column("counterparty", sa.String(200), nullable=True),
        sa.Column("counterparty_iban", sa.String(34), nullable=True),
        sa.Column("purpose", sa.Text, nullable=True),
        sa.Column("end_to_end_id", sa.String(100), nullable=True),
        sa.Column("mandate_id", sa.String(100), nullable=True),
        sa.Column("bank_reference", sa.String(100), nullable=True),
        sa.Column("booking_text", sa.String(200), nullable=True),
        sa.Column("fints_id", sa.String(100), nullable=True),
        sa.Column("source", sa.String(16), nullable=False),
        sa.Column("category_id", sa.Integer, sa.ForeignKey("categories.id", ondelete="SET NULL"), nullable=True),
        sa.Column("category_source", sa.String(16), nullable=True),
        sa.Column("rule_id", sa.Integer, nullable=True),  # rules table comes with a later migration
        sa.Column("reviewed", sa.Boolean, nullable=False, server_default=sa.false()),
        sa.Column("related_tx_id", sa.Integer, sa.ForeignKey("transactions.id", ondelete="SET NULL"), nullable=True),
        sa.Column("dedup_hash", sa.String(64), nullable=False),
        sa.Column("search_text", sa.Text, nullable=False, server_default=""),
        sa.Column("created_at", sa.DateTime, nullable=False),
        sa.UniqueConstraint("account_id", "dedup_hash", name="uq_transactions_dedup"),
    )
    op.create_index("ix_transactions_account_date", "transactions", ["account_id", "booking_date", "id"])
    op.create_index("ix_transactions_date", "transactions", ["booking_date", "id"])
    op.create_index("ix_transactions_reviewed", "transactions", ["reviewed", "booking_date"])
    op.create_index("ix_transactions_category", "transactions", ["category_id"])


def downgrade() -> None:
    op.drop_index("ix_transactions_category", table_name="transactions")
    op.drop_index("ix_transactions_reviewed", table_name="transactions")
    op.drop_index("ix_transactions_date", table_name="transactions")
    op.drop_index("ix_transactions_account_date", table_name="transactions")
    op.drop_table("transactions")
    op.drop_table("categories")
    op.drop_index("ix_accounts_bank_id", table_name="accounts")
    op.drop_table("accounts")
    op.drop_table("bank_connections")
