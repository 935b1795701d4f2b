"""Transfers (jobs with protocol), the address book with tags, standing orders and their jobs.

Revision ID: 0009_payments
Revises: 0008_bank_jobs
"""
from alembic import op
import sqlalchemy as sa

revision = "0009_payments"
down_revision = "0008_bank_jobs"
branch_labels = None
depends_on = None


def upgrade() -> None:
    op.create_table(
        "transfer_templates",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("name", sa.String(100), nullable=False),
        sa.Column("recipient_name", sa.String(70), nullable=False),
        sa.Column("recipient_iban", sa.String(34), nullable=False),
        sa.Column("default_purpose", sa.String(140), nullable=True),
        sa.Column("default_amount", sa.String(20), nullable=True),
        sa.Column("category_id", sa.Integer, sa.ForeignKey("categories.id", ondelete="SET NULL"), nullable=True),
        sa.Column("notes", sa.Text, nullable=True),
        sa.Column("usage_count", sa.Integer, nullable=False, server_default="0"),
        sa.Column("last_used_at", sa.DateTime, nullable=True),
        sa.Column("created_at", sa.DateTime, nullable=False),
    )
    op.create_index("ix_transfer_templates_iban", "transfer_templates", ["recipient_iban"])
    op.create_table(
        "transfer_template_tags",
        sa.Column("template_id", sa.Integer, sa.ForeignKey("transfer_templates.id", ondelete="CASCADE"),
                  primary_key=True),
        sa.Column("tag", sa.String(50), primary_key=True),
        sa.Column("position", sa.Integer, nullable=False, server_default="0"),
    )
    op.create_index("ix_transfer_template_tags_tag", "transfer_template_tags", ["tag"])

    op.create_table(
        "transfer_jobs",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("account_id", sa.Integer, nullable=False),
        sa.Column("bank_id", sa.Integer, nullable=True),
        sa.Column("debtor_iban", sa.String(34), nullable=False),
        sa.Column("recipient_name", sa.String(70), nullable=False),
        sa.Column("recipient_iban", sa.String(34), nullable=False),
        sa.Column("recipient_bic", sa.String(11), nullable=True),
        sa.Column("amount", sa.BigInteger, nullable=False),  # integer cents
        sa.Column("purpose", sa.String(140), nullable=True),
        sa.Column("scheduled_date", sa.Date, nullable=True),
        sa.Column("end_to_end_id", sa.String(35), nullable=False),
        sa.Column("fingerprint", sa.String(64), nullable=False),
        sa.Column("status", sa.String(20), nullable=False),
        sa.Column("vop_result", sa.String(40), nullable=True),
        sa.Column("dispatch", sa.String(10), nullable=False, server_default="pending"),
        sa.Column("bank_order_id", sa.String(100), nullable=True),
        sa.Column("message", sa.Text, nullable=True),
        sa.Column("error_code", sa.String(40), nullable=True),
        sa.Column("error_message", sa.Text, nullable=True),
        sa.Column("created_at", sa.DateTime, nullable=False),
        sa.Column("finished_at", sa.DateTime, nullable=True),
    )
    op.create_index("ix_transfer_jobs_account_created", "transfer_jobs", ["account_id", "created_at"])
    op.create_index("ix_transfer_jobs_created", "transfer_jobs", ["created_at"])
    op.create_index("ix_transfer_jobs_fingerprint", "transfer_jobs", ["fingerprint", "created_at"])
    op.create_table(
        "transfer_protocol_steps",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("job_id", sa.Integer, sa.ForeignKey("transfer_jobs.id", ondelete="CASCADE"), nullable=False),
        sa.Column("seq", sa.Integer, nullable=False),
        sa.Column("ts", sa.String(40), nullable=False),
        sa.Column("step", sa.String(200), nullable=False),
        sa.Column("detail", sa.Text, nullable=False, server_default=""),
    )
    op.create_index("ix_transfer_protocol_job", "transfer_protocol_steps", ["job_id", "seq"])

    op.create_table(
        "standing_orders",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("account_id", sa.Integer, sa.ForeignKey("accounts.id", ondelete="CASCADE"), nullable=False),
        sa.Column("recipient_name", sa.String(70), nullable=False),
        sa.Column("recipient_iban", sa.String(34), nullable=False),
        sa.Column("recipient_bic", sa.String(11), nullable=True),
        sa.Column("amount", sa.BigInteger, nullable=False),  # integer cents
        sa.Column("purpose", sa.String(140), nullable=True),
        sa.Column("frequency", sa.String(16), nullable=False),
        sa.Column("interval", sa.Integer, nullable=True),
        sa.Column("day_of_month", sa.Integer, nullable=True),
        sa.Column("day_of_week", sa.Integer, nullable=True),
        sa.Column("next_execution", sa.Date, nullable=True),
        sa.Column("first_execution", sa.Date, nullable=True),
        sa.Column("last_execution", sa.Date, nullable=True),
        sa.Column("bank_order_id", sa.String(100), nullable=True),
        sa.Column("fetched_at", sa.DateTime, nullable=False),
    )
    op.create_index("ix_standing_orders_account", "standing_orders", ["account_id", "next_execution"])
    op.create_table(
        "standing_order_jobs",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("kind", sa.String(8), nullable=False),
        sa.Column("account_id", sa.Integer, nullable=False),
        sa.Column("order_id", sa.Integer, nullable=True),
        sa.Column("fingerprint", sa.String(64), nullable=False),
        sa.Column("status", sa.String(20), nullable=False),
        sa.Column("message", sa.Text, nullable=True),
        sa.Column("dispatch", sa.String(10), nullable=False, server_default="pending"),
        sa.Column("created_at", sa.DateTime, nullable=False),
        sa.Column("finished_at", sa.DateTime, nullable=True),
    )
    op.create_index("ix_standing_order_jobs_order", "standing_order_jobs", ["order_id", "kind", "id"])


def downgrade() -> None:
    op.drop_table("standing_order_jobs")
    op.drop_table("standing_orders")
    op.drop_table("transfer_protocol_steps")
    op.drop_table("transfer_jobs")
    op.drop_table("transfer_template_tags")
    op.drop_table("transfer_templates")
