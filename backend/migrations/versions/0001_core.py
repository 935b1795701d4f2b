"""Core tables: PIN data, login throttle, profile, CalDAV settings, parked sessions.

Revision ID: 0001_core
Revises:
"""
from alembic import op
import sqlalchemy as sa

revision = "0001_core"
down_revision = None
branch_labels = None
depends_on = None


def upgrade() -> None:
    op.create_table(
        "security_settings",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("pin_hash", sa.String(200), nullable=False),
        sa.Column("kdf_params", sa.Text, nullable=False),
        sa.Column("readonly_pin_hash", sa.String(200), nullable=True),
        sa.Column("created_at", sa.DateTime, nullable=False),
        sa.Column("pin_changed_at", sa.DateTime, nullable=True),
    )
    op.create_table(
        "login_throttle",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("failed_attempts", sa.Integer, nullable=False, server_default="0"),
        sa.Column("locked_until", sa.DateTime, nullable=True),
    )
    op.create_table(
        "profile",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("holder_name", sa.String(70), nullable=False, server_default=""),
        # integer cents
        sa.Column("transfer_pin_threshold", sa.BigInteger, nullable=False, server_default="3000"),
    )
    op.create_table(
        "caldav_settings",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("url", sa.String(500), nullable=False, server_default=""),
        sa.Column("username", sa.String(200), nullable=False, server_default=""),
        sa.Column("password_enc", sa.LargeBinary, nullable=True),
    )
    op.create_table(
        "parked_sessions",
        sa.Column("token_hash", sa.String(64), primary_key=True),
        sa.Column("blob", sa.LargeBinary, nullable=False),
        sa.Column("expires_at", sa.DateTime, nullable=False),
    )
    op.create_index("ix_parked_sessions_expires_at", "parked_sessions", ["expires_at"])


def downgrade() -> None:
    op.drop_index("ix_parked_sessions_expires_at", table_name="parked_sessions")
    op.drop_table("parked_sessions")
    op.drop_table("caldav_settings")
    op.drop_table("profile")
    op.drop_table("login_throttle")
    op.drop_table("security_settings")
