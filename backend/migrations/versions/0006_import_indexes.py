"""Reserved slot in the migration chain (filled by the work that owns it; removed if it stays empty).

Revision ID: 0006_import_indexes
Revises: 0005_search
"""
from alembic import op
import sqlalchemy as sa

revision = "0006_import_indexes"
down_revision = "0005_search"
branch_labels = None
depends_on = None


def upgrade() -> None:
    pass


def downgrade() -> None:
    pass
