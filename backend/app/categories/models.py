"""Booking categories with their SKR03 account for the accounting export."""

from __future__ import annotations

from sqlalchemy import Boolean, ForeignKey, Integer, String, UniqueConstraint, false
from sqlalchemy.orm import Mapped, mapped_column

from app.core.db import Base


class Category(Base):
    __tablename__ = "categories"
    __table_args__ = (UniqueConstraint("name", "direction", "scope", name="uq_categories_name"),)

    id: Mapped[int] = mapped_column(primary_key=True)
    name: Mapped[str] = mapped_column(String(100))
    direction: Mapped[str] = mapped_column(String(8))  # in | out | both
    scope: Mapped[str] = mapped_column(String(16))  # business | private | both
    color: Mapped[str | None] = mapped_column(String(7))
    parent_id: Mapped[int | None] = mapped_column(ForeignKey("categories.id", ondelete="SET NULL"))
    datev_account: Mapped[str | None] = mapped_column(String(8))
    sort_order: Mapped[int] = mapped_column(Integer, default=0)
    # fixed costs: paid in the same amount every period (rent, insurance); the cash-flow split uses it
    fixed: Mapped[bool] = mapped_column(Boolean, default=False, server_default=false())
