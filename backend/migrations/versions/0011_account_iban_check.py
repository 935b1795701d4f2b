"""Accounts remember whether their IBAN passed the check digit test; the bank's
own accounts are kept even when it does not.

Revision ID: 0011_account_iban_check
Revises: 0010_payment_jobs
"""
from alembic import op
import sqlalchemy as sa

revision = "0011_account_iban_check"
down_revision = "0010_payment_jobs"
branch_labels = None
depends_on = None


def upgrade() -> None:
    with op.batch_alter_table("accounts") as batch:
        batch.add_column(sa.Column("iban_valid", sa.Boolean, nullable=False, server_default=sa.true()))


def downgrade() -> None:
    with op.batch_alter_table("accounts") as batch:
        batch.drop_column("iban_valid")
