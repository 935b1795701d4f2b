"""Wire shapes of categories."""

from __future__ import annotations

from pydantic import BaseModel, ConfigDict

from app.core.wire_types import StrictFlag


class CategoryOut(BaseModel):
    model_config = ConfigDict(from_attributes=True)

    id: int
    name: str
    direction: str
    scope: str
    color: str | None
    parent_id: int | None
    datev_account: str | None
    sort_order: int
    fixed: bool


class CategoryIn(BaseModel):
    """Body of create and change. `datev_account` and `fixed` are changed only
    when sent, so a form that does not show them keeps the stored values."""

    name: str
    direction: str
    scope: str
    color: str | None = None
    parent_id: int | None = None
    datev_account: str | None = None
    fixed: StrictFlag | None = None


class CategoryDeleted(BaseModel):
    deleted: int
    uncategorized_transactions: int
