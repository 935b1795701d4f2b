"""Reserved slot in the migration chain (filled by the work that owns it; removed if it stays empty).

Revision ID: 0009_payments
Revises: 0008_bank_jobs
"""
from alembic import op
import sqlalchemy as sa

revision = "0009_payments"
down_revision = "0008_bank_jobs"
branch_labels = None
depends_on = None


def upgrade() -> None:
    pass


def downgrade() -> None:
    pass
