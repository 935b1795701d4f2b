"""Reserved slot in the migration chain (filled by the work that owns it; removed if it stays empty).

Revision ID: 0007_fints_state
Revises: 0006_import_indexes
"""
from alembic import op
import sqlalchemy as sa

revision = "0007_fints_state"
down_revision = "0006_import_indexes"
branch_labels = None
depends_on = None


def upgrade() -> None:
    pass


def downgrade() -> None:
    pass
