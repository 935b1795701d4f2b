"""Reserved slot in the migration chain (filled by the work that owns it; removed if it stays empty).

Revision ID: 0005_search
Revises: 0004_reports
"""
from alembic import op
import sqlalchemy as sa

revision = "0005_search"
down_revision = "0004_reports"
branch_labels = None
depends_on = None


def upgrade() -> None:
    pass


def downgrade() -> None:
    pass
