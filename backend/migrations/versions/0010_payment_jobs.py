"""Standing order jobs on the payment-job path: the statuses of transfers, error
code and text, what the order names, the fetch's count and a step protocol.

Revision ID: 0010_payment_jobs
Revises: 0009_payments
"""
from alembic import op
import sqlalchemy as sa

revision = "0010_payment_jobs"
down_revision = "0009_payments"
branch_labels = None
depends_on = None


def upgrade() -> None:
    with op.batch_alter_table("standing_order_jobs") as batch:
        batch.add_column(sa.Column("recipient_name", sa.String(70), nullable=True))
        batch.add_column(sa.Column("recipient_iban", sa.String(34), nullable=True))
        batch.add_column(sa.Column("amount", sa.BigInteger, nullable=True))  # integer cents
        batch.add_column(sa.Column("error_code", sa.String(40), nullable=True))
        batch.add_column(sa.Column("error_message", sa.Text, nullable=True))
        batch.add_column(sa.Column("result_count", sa.Integer, nullable=True))
    op.create_index("ix_standing_order_jobs_fingerprint", "standing_order_jobs", ["fingerprint", "created_at"])
    # one status vocabulary with transfers; unfinished jobs are settled at start-up
    op.execute("UPDATE standing_order_jobs SET status = 'completed' WHERE status = 'done'")
    op.execute("UPDATE standing_order_jobs SET status = 'failed', error_message = message WHERE status = 'error'")
    op.create_table(
        "standing_order_protocol_steps",
        sa.Column("id", sa.Integer, primary_key=True),
        sa.Column("job_id", sa.Integer, sa.ForeignKey("standing_order_jobs.id", ondelete="CASCADE"),
                  nullable=False),
        sa.Column("seq", sa.Integer, nullable=False),
        sa.Column("ts", sa.String(40), nullable=False),
        sa.Column("step", sa.String(200), nullable=False),
        sa.Column("detail", sa.Text, nullable=False, server_default=""),
    )
    op.create_index("ix_standing_order_protocol_job", "standing_order_protocol_steps", ["job_id", "seq"])


def downgrade() -> None:
    op.drop_table("standing_order_protocol_steps")
    op.drop_index("ix_standing_order_jobs_fingerprint", "standing_order_jobs")
    op.execute("UPDATE standing_order_jobs SET status = 'done' WHERE status = 'completed'")
    op.execute("UPDATE standing_order_jobs SET status = 'error' WHERE status IN ('failed', 'cancelled')")
    with op.batch_alter_table("standing_order_jobs") as batch:
        for column in ("result_count", "error_message", "error_code", "amount", "recipient_iban", "recipient_name"):
            batch.drop_column(column)
