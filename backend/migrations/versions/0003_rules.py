"""Categorisation rules.

Revision ID: 0003_rules
Revises: 0002_banking
"""
from alembic import op
import sqlalchemy as sa

revision = "0003_rules"
down_revision = "0002_banking"
branch_labels = None
depends_on = None


def upgrade() -> None:
    op.create_table(
        "rules",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("pattern", sa.String(200), nullable=False),
        sa.Column("field", sa.String(16), nullable=False),
        sa.Column("category_id", sa.Integer, sa.ForeignKey("categories.id", ondelete="SET NULL"), nullable=True),
        sa.Column("priority", sa.Integer, nullable=False, server_default="100"),
        sa.Column("account_ids", sa.JSON, nullable=True),
    )


def downgrade() -> None:
    op.drop_table("rules")
