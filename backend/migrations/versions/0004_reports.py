"""Reports and planning: recurring payments, the fixed-cost mark of categories, the
financial account of each bank account and the DATEV consultant and client numbers.

Revision ID: 0004_reports
Revises: 0003_rules
"""
from alembic import op
import sqlalchemy as sa

revision = "0004_reports"
down_revision = "0003_rules"
branch_labels = None
depends_on = None

# Built-in categories whose money goes out in the same amount every period.
_FIXED_DEFAULTS = (
    "Löhne und Gehälter", "Miete Geschäftsräume", "Strom, Gas, Wasser", "Versicherungen (betrieblich)",
    "Beiträge und Gebühren", "Software und Wartung", "Telefon und Internet", "Buchführungskosten",
    "Kontoführung und Bankgebühren", "Miete und Nebenkosten", "Versicherungen", "Abos und Medien",
)


def upgrade() -> None:
    op.add_column("categories", sa.Column("fixed", sa.Boolean, nullable=False, server_default=sa.false()))
    categories = sa.table("categories", sa.column("name", sa.String), sa.column("direction", sa.String),
                          sa.column("fixed", sa.Boolean))
    op.execute(categories.update()
               .where(categories.c.name.in_(_FIXED_DEFAULTS), categories.c.direction == "out")
               .values(fixed=True))
    op.add_column("accounts", sa.Column("datev_account", sa.String(8), nullable=False, server_default="1200"))
    op.create_table(
        "recurring_payments",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("label", sa.String(200), nullable=False),
        sa.Column("amount", sa.BigInteger, nullable=False),
        sa.Column("next_due", sa.Date, nullable=False),
        sa.Column("interval_days", sa.Integer, nullable=False),
        sa.Column("category_id", sa.Integer, sa.ForeignKey("categories.id", ondelete="SET NULL"), nullable=True),
        sa.Column("counterparty_iban", sa.String(34), nullable=True),
        sa.Column("created_at", sa.DateTime, nullable=False),
    )
    # Reports sum bookings over a date range: with every column they read in the index,
    # the sums never touch the table rows.
    op.create_index("ix_transactions_report", "transactions",
                    ["booking_date", "account_id", "amount", "category_id", "related_tx_id"])
    op.create_table(
        "datev_settings",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("consultant_number", sa.Integer, nullable=False),
        sa.Column("client_number", sa.Integer, nullable=False),
    )


def downgrade() -> None:
    op.drop_table("datev_settings")
    op.drop_index("ix_transactions_report", "transactions")
    op.drop_table("recurring_payments")
    op.drop_column("accounts", "datev_account")
    op.drop_column("categories", "fixed")
