"""What a FinTS connection keeps between jobs: the customer system id the bank
assigned, its bank parameter data (BPD) and user parameter data (UPD), and the
TAN method in use. Never the PIN.

Stored per bank connection in `fints_states`, written in a short transaction
of its own from the job's worker thread.
"""

from __future__ import annotations

import logging
from dataclasses import dataclass
from datetime import UTC, datetime

from sqlalchemy import ForeignKey, Integer, LargeBinary, String
from sqlalchemy.exc import IntegrityError
from sqlalchemy.orm import Mapped, mapped_column

from app.core.busy_retry import retried_when_busy
from app.core.db import Base, SessionLocal
from app.core.types import UtcDateTime

logger = logging.getLogger(__name__)


class FintsState(Base):
    __tablename__ = "fints_states"

    bank_id: Mapped[int] = mapped_column(ForeignKey("bank_connections.id", ondelete="CASCADE"),
                                         primary_key=True)
    system_id: Mapped[str | None] = mapped_column(String(30))
    # python-fints client data: BPD, UPD and system id (JSON, compressed); no PIN
    client_data: Mapped[bytes | None] = mapped_column(LargeBinary)
    bpd_version: Mapped[int] = mapped_column(Integer, default=0)
    upd_version: Mapped[int] = mapped_column(Integer, default=0)
    tan_method: Mapped[str | None] = mapped_column(String(10))
    updated_at: Mapped[datetime] = mapped_column(UtcDateTime)


@dataclass(frozen=True)
class StoredState:
    system_id: str | None
    client_data: bytes | None
    bpd_version: int
    upd_version: int
    tan_method: str | None


class StateStore:
    """Load and save by bank connection id; the default store uses the app's database."""

    @retried_when_busy
    def load(self, bank_id: int) -> StoredState | None:
        with SessionLocal() as db:
            row = db.get(FintsState, bank_id)
            if row is None:
                return None
            return StoredState(row.system_id, row.client_data, row.bpd_version, row.upd_version, row.tan_method)

    @retried_when_busy
    def save(self, bank_id: int, state: StoredState) -> None:
        with SessionLocal() as db:
            row = db.get(FintsState, bank_id)
            if row is None:
                row = FintsState(bank_id=bank_id)
                db.add(row)
            row.system_id = state.system_id
            row.client_data = state.client_data
            row.bpd_version = state.bpd_version
            row.upd_version = state.upd_version
            row.tan_method = state.tan_method
            row.updated_at = datetime.now(UTC)
            try:
                db.commit()
            except IntegrityError:  # the foreign key: the connection was deleted while the job ran
                db.rollback()
                logger.info("FinTS state of bank %s not kept: the connection is gone", bank_id)


class MemoryStateStore(StateStore):
    """For tools and tests that run without the app's database."""

    def __init__(self) -> None:
        self.states: dict[int, StoredState] = {}

    def load(self, bank_id: int) -> StoredState | None:
        return self.states.get(bank_id)

    def save(self, bank_id: int, state: StoredState) -> None:
        self.states[bank_id] = state
