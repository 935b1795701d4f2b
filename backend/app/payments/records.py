"""The stored record of a payment job: one row per job in its domain's table
(`transfer_jobs`, `standing_order_jobs`) and the job's protocol lines.

Both tables share the columns used here (`status`, `message`, `dispatch`,
`fingerprint`, `error_code`, `error_message`, `created_at`, `finished_at`);
a `JobRecord` names the two classes of one kind for the runner. Statuses of a
row: `initiated`, `connecting`, then one of `FINAL`.
"""

from __future__ import annotations

import logging
from dataclasses import dataclass
from datetime import datetime
from typing import Any

from sqlalchemy import func, select, update
from sqlalchemy.orm import Session

from app.banking.connector import BankErrorCode, ProtocolEntry
from app.core.busy_retry import retried_when_busy
from app.core.db import SessionLocal
from app.core.errors import ApiError
from app.payments.outcome import NOT_SENT_RESTART, STATUS_UNKNOWN, STATUS_UNKNOWN_CODE

log = logging.getLogger("zentavo.payments")

FINAL = frozenset({"completed", "failed", "cancelled"})


@dataclass(frozen=True)
class JobRecord:
    kind: str  # the job manager's kind, one per table
    model: Any  # the row class
    steps: Any  # the protocol line class: job_id, seq, ts, step, detail
    not_found: str  # German text of the 404
    finished: str  # German text of the 409 for answers to an ended job
    cancelled: str  # German text of the end when the user cancels

    def get(self, db: Session, job_id: int) -> Any:
        row = db.get(self.model, job_id)
        if row is None:
            raise ApiError(404, self.not_found)
        return row

    @retried_when_busy
    def write(self, job_id: int, protocol_entries: list[ProtocolEntry] | None = None, **values: Any) -> None:
        """Changes the row (and stores new protocol lines) in a short transaction of its own."""
        with SessionLocal() as db:
            if values:
                db.execute(update(self.model).where(self.model.id == job_id).values(**values))
            if protocol_entries is not None:
                self.save_protocol(db, job_id, protocol_entries)
            db.commit()

    def save_protocol(self, db: Session, job_id: int, entries: list[ProtocolEntry]) -> None:
        """Adds the lines not stored yet; the job's protocol only ever grows."""
        stored = self._count(db, job_id)
        for seq, entry in enumerate(entries[stored:], start=stored):
            db.add(self.steps(job_id=job_id, seq=seq, ts=entry.ts, step=entry.step[:200], detail=entry.detail))

    def stored_protocol(self, db: Session, job_id: int) -> list[dict[str, str]]:
        rows = db.scalars(select(self.steps).where(self.steps.job_id == job_id).order_by(self.steps.seq))
        return [{"ts": r.ts, "step": r.step, "detail": r.detail} for r in rows]

    def settle_interrupted(self, db: Session, now: datetime) -> int:
        """Ends the jobs an earlier process left unfinished: one that may have
        reached the bank as status unknown (never sent again), one that never
        left as not executed. Run once at start-up, before any job starts."""
        ts = datetime.now().replace(microsecond=0).isoformat()  # local time, like every protocol line
        count = 0
        for row in db.scalars(select(self.model).where(self.model.status.not_in(FINAL))):
            sent = row.dispatch == "sent"
            row.status = "failed"
            row.message = row.error_message = STATUS_UNKNOWN if sent else NOT_SENT_RESTART
            row.error_code = STATUS_UNKNOWN_CODE if sent else BankErrorCode.INTERRUPTED.value
            row.finished_at = now
            db.add(self.steps(job_id=row.id, seq=self._count(db, row.id), ts=ts, step="✗ Unterbrochen",
                              detail=row.message))
            log.warning("%s job %s was cut off by the end of the service: %s", self.kind, row.id, row.error_code)
            count += 1
        return count

    def _count(self, db: Session, job_id: int) -> int:
        return db.scalar(select(func.count()).select_from(self.steps).where(self.steps.job_id == job_id)) or 0
