"""Reserved slot in the migration chain (filled by the work that owns it; removed if it stays empty).

Revision ID: 0004_reports
Revises: 0003_rules
"""
from alembic import op
import sqlalchemy as sa

revision = "0004_reports"
down_revision = "0003_rules"
branch_labels = None
depends_on = None


def upgrade() -> None:
    pass


def downgrade() -> None:
    pass
