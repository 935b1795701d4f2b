"""Bank connections: the mark of the built-in demo bank.

Revision ID: 0012_demo_bank
Revises: 0011_account_iban_check
"""
from alembic import op
import sqlalchemy as sa

revision = "0012_demo_bank"
down_revision = "0011_account_iban_check"
branch_labels = None
depends_on = None


def upgrade() -> None:
    with op.batch_alter_table("bank_connections") as batch:
        batch.add_column(sa.Column("is_demo", sa.Boolean, nullable=False, server_default=sa.false()))


def downgrade() -> None:
    with op.batch_alter_table("bank_connections") as batch:
        batch.drop_column("is_demo")
