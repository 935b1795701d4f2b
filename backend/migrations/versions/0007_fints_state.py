"""FinTS state per bank connection: customer system id, bank and user parameter data, TAN method.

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
    op.create_table(
        "fints_states",
        sa.Column("bank_id", sa.Integer, sa.ForeignKey("bank_connections.id", ondelete="CASCADE"),
                  primary_key=True),
        sa.Column("system_id", sa.String(30), nullable=True),
        sa.Column("client_data", sa.LargeBinary, nullable=True),
        sa.Column("bpd_version", sa.Integer, nullable=False, server_default="0"),
        sa.Column("upd_version", sa.Integer, nullable=False, server_default="0"),
        sa.Column("tan_method", sa.String(10), nullable=True),
        sa.Column("updated_at", sa.DateTime, nullable=False),
    )


def downgrade() -> None:
    op.drop_table("fints_states")
