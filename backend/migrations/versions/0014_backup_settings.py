"""Settings of the automatic backup.

Revision ID: 0014_backup_settings
Revises: 0013_statement_archive
"""
from alembic import op
import sqlalchemy as sa

revision = "0014_backup_settings"
down_revision = "0013_statement_archive"
branch_labels = None
depends_on = None


def upgrade() -> None:
    op.create_table(
        "backup_settings",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("auto_enabled", sa.Boolean, nullable=False, server_default=sa.false()),
        sa.Column("folder", sa.String(1000), nullable=False, server_default=""),
        sa.Column("keep", sa.Integer, nullable=False, server_default="7"),
        sa.Column("password_enc", sa.LargeBinary, nullable=True),
        sa.Column("last_auto_on", sa.Date, nullable=True),
        sa.Column("last_auto_at", sa.DateTime, nullable=True),
        sa.Column("last_auto_file", sa.String(1000), nullable=True),
        sa.Column("last_error", sa.Text, nullable=True),
    )


def downgrade() -> None:
    op.drop_table("backup_settings")
