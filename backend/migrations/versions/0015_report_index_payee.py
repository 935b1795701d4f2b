"""The report index also holds the payee, so the split of spending into fixed and
variable costs sums per payee without reading the bookings' rows.

Revision ID: 0015_report_index_payee
Revises: 0014_backup_settings
"""
from alembic import op

revision = "0015_report_index_payee"
down_revision = "0014_backup_settings"
branch_labels = None
depends_on = None

_NARROW = ["booking_date", "account_id", "amount", "category_id", "related_tx_id"]


def upgrade() -> None:
    op.drop_index("ix_transactions_report", "transactions")
    op.create_index("ix_transactions_report", "transactions", _NARROW + ["counterparty_iban", "counterparty"])


def downgrade() -> None:
    op.drop_index("ix_transactions_report", "transactions")
    op.create_index("ix_transactions_report", "transactions", _NARROW)
