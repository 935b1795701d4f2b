"""Reserved slot in the migration chain (filled by the work that owns it; removed if it stays empty).

Revision ID: 0008_bank_jobs
Revises: 0007_fints_state
"""
from alembic import op
import sqlalchemy as sa

revision = "0008_bank_jobs"
down_revision = "0007_fints_state"
branch_labels = None
depends_on = None


def upgrade() -> None:
    pass


def downgrade() -> None:
    pass
