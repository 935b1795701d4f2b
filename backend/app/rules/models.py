"""Categorisation rules: a pattern in one booking field assigns a category."""

from __future__ import annotations

from sqlalchemy import JSON, ForeignKey, Integer, String
from sqlalchemy.orm import Mapped, mapped_column

from app.core.db import Base


class Rule(Base):
    __tablename__ = "rules"

    id: Mapped[int] = mapped_column(primary_key=True)
    pattern: Mapped[str] = mapped_column(String(200))
    field: Mapped[str] = mapped_column(String(16))  # counterparty | purpose | iban
    # null once the category is deleted; such a rule matches nothing until edited
    category_id: Mapped[int | None] = mapped_column(ForeignKey("categories.id", ondelete="SET NULL"))
    priority: Mapped[int] = mapped_column(Integer, default=100)
    # ids of the accounts the rule is limited to; null or empty: all accounts.
    # Ids of deleted accounts stay, so a limited rule never widens to all accounts.
    account_ids: Mapped[list[int] | None] = mapped_column(JSON)
