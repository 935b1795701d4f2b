"""Index on the bookings' amount and date, so transfer pairing on import looks up its candidates directly.

Revision ID: 0006_import_indexes
Revises: 0005_search
"""
from alembic import op

revision = "0006_import_indexes"
down_revision = "0005_search"
branch_labels = None
depends_on = None


def upgrade() -> None:
    op.create_index("ix_transactions_amount_date", "transactions", ["amount", "booking_date"])


def downgrade() -> None:
    op.drop_index("ix_transactions_amount_date", table_name="transactions")
