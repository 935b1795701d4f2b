"""The statement archive: electronic statements from the bank and imported CAMT files.

Revision ID: 0013_statement_archive
Revises: 0012_demo_bank
"""
from alembic import op
import sqlalchemy as sa

revision = "0013_statement_archive"
down_revision = "0012_demo_bank"
branch_labels = None
depends_on = None


def upgrade() -> None:
    op.create_table(
        "archived_statements",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("account_id", sa.Integer, sa.ForeignKey("accounts.id", ondelete="CASCADE"), nullable=False),
        sa.Column("source", sa.String(8), nullable=False),
        sa.Column("kind", sa.String(8), nullable=False),
        sa.Column("year", sa.Integer, nullable=False),
        sa.Column("number", sa.Integer, nullable=True),
        sa.Column("period_from", sa.Date, nullable=True),
        sa.Column("period_to", sa.Date, nullable=True),
        sa.Column("created_on", sa.Date, nullable=True),
        sa.Column("filename", sa.String(255), nullable=False),
        sa.Column("size", sa.Integer, nullable=False),
        sa.Column("sha256", sa.String(64), nullable=False),
        sa.Column("content", sa.LargeBinary, nullable=False),
        sa.Column("fetched_at", sa.DateTime, nullable=False),
        sa.Column("receipt_code", sa.LargeBinary, nullable=True),
        sa.Column("acknowledged_at", sa.DateTime, nullable=True),
        sa.UniqueConstraint("account_id", "kind", "year", "number", name="uq_archived_statements_number"),
        sa.UniqueConstraint("account_id", "sha256", name="uq_archived_statements_file"),
    )
    op.create_index("ix_archived_statements_account_year", "archived_statements", ["account_id", "year"])


def downgrade() -> None:
    op.drop_table("archived_statements")
