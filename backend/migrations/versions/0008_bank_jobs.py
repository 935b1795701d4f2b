"""Bank sync: when each connection last synchronised successfully.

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
    with op.batch_alter_table("bank_connections") as batch:
        batch.add_column(sa.Column("last_sync_at", sa.DateTime, nullable=True))


def downgrade() -> None:
    with op.batch_alter_table("bank_connections") as batch:
        batch.drop_column("last_sync_at")
