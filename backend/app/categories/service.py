"""Categories: the user's list, the default set, and what happens to bookings
when a category goes. The caller commits."""

from __future__ import annotations

import logging
import re

from sqlalchemy import func, select, update
from sqlalchemy.orm import Session

from app.categories.defaults import DEFAULT_CATEGORIES, FIXED_DEFAULTS
from app.categories.dependents import release_dependents
from app.categories.models import Category
from app.categories.schemas import CategoryDeleted, CategoryIn
from app.core.errors import ApiError
from app.core.plain_text import has_control_chars, no_control_chars_message

log = logging.getLogger("zentavo.categories")

DIRECTIONS = ("in", "out", "both")
SCOPES = ("business", "private", "both")
_COLOR = re.compile(r"#[0-9a-fA-F]{6}")
_SKR03_ACCOUNT = re.compile(r"\d{4,8}")


def seed_default_categories(db: Session) -> int:
    """Adds the default set to an empty category table; answers how many."""
    if db.scalar(select(func.count(Category.id))):
        return 0
    for position, (name, direction, scope, color, datev) in enumerate(DEFAULT_CATEGORIES):
        db.add(Category(name=name, direction=direction, scope=scope, color=color, datev_account=datev,
                        fixed=direction == "out" and name in FIXED_DEFAULTS, sort_order=position))
    db.flush()
    return len(DEFAULT_CATEGORIES)


def list_categories(db: Session) -> list[Category]:
    return list(db.scalars(select(Category).order_by(Category.sort_order, Category.id)))


def get_category(db: Session, category_id: int) -> Category:
    category = db.get(Category, category_id)
    if category is None:
        raise ApiError(404, "Kategorie nicht gefunden")
    return category


def _apply(db: Session, category: Category, data: CategoryIn) -> None:
    name = (data.name or "").strip()
    if not name:
        raise ApiError(422, "Name der Kategorie fehlt")
    if len(name) > 100:
        raise ApiError(422, "Name der Kategorie ist zu lang (höchstens 100 Zeichen)")
    if has_control_chars(name):
        raise ApiError(422, no_control_chars_message("Name der Kategorie"))
    if data.direction not in DIRECTIONS:
        raise ApiError(422, "Richtung muss Einnahme („in“), Ausgabe („out“) oder beides („both“) sein")
    if data.scope not in SCOPES:
        raise ApiError(422, "Bereich muss Geschäft („business“), Privat („private“) oder beides („both“) sein")
    if data.color is not None and not _COLOR.fullmatch(data.color):
        raise ApiError(422, "Farbe muss als #rrggbb angegeben werden")
    if data.parent_id is not None:
        if data.parent_id == category.id or db.get(Category, data.parent_id) is None:
            raise ApiError(422, "Übergeordnete Kategorie nicht gefunden")
    if "datev_account" in data.model_fields_set:
        datev = (data.datev_account or "").strip() or None
        if datev is not None and not _SKR03_ACCOUNT.fullmatch(datev):
            raise ApiError(422, "SKR03-Konto muss aus 4 bis 8 Ziffern bestehen")
        category.datev_account = datev
    if "fixed" in data.model_fields_set:
        category.fixed = bool(data.fixed)
    duplicate = db.scalar(select(Category.id).where(
        Category.name == name, Category.direction == data.direction, Category.scope == data.scope,
        Category.id != category.id if category.id is not None else True))
    if duplicate is not None:
        raise ApiError(409, f"Eine Kategorie „{name}“ mit dieser Richtung und diesem Bereich gibt es schon")
    category.name = name
    category.direction = data.direction
    category.scope = data.scope
    category.color = data.color.lower() if data.color else None
    category.parent_id = data.parent_id


def create_category(db: Session, data: CategoryIn) -> Category:
    category = Category()
    _apply(db, category, data)
    last = db.scalar(select(func.max(Category.sort_order)))
    category.sort_order = (last + 1) if last is not None else 0
    db.add(category)
    db.flush()
    return category


def update_category(db: Session, category_id: int, data: CategoryIn) -> Category:
    category = get_category(db, category_id)
    _apply(db, category, data)
    db.flush()
    return category


def delete_category(db: Session, category_id: int) -> CategoryDeleted:
    """Bookings of the category lose it and become open again, so the user
    reviews them anew (the releaser main.py registers); the count is answered
    and logged."""
    category = get_category(db, category_id)
    affected = release_dependents(db, category_id)
    db.execute(update(Category).where(Category.parent_id == category_id).values(parent_id=None))
    db.delete(category)
    db.flush()
    log.info("category %s (%s) deleted; %d transactions are open again", category_id, category.name, affected)
    return CategoryDeleted(deleted=category_id, uncategorized_transactions=affected)
