"""HTTP endpoints of categories under /api/categories."""

from __future__ import annotations

from fastapi import APIRouter, Depends
from sqlalchemy.orm import Session

from app.categories import service
from app.categories.schemas import CategoryDeleted, CategoryIn, CategoryOut
from app.core.db import get_db

router = APIRouter(prefix="/categories", tags=["categories"])


@router.get("", response_model=list[CategoryOut])
def list_categories(db: Session = Depends(get_db)) -> list:
    return service.list_categories(db)


@router.post("", response_model=CategoryOut, status_code=201)
def create_category(data: CategoryIn, db: Session = Depends(get_db)):
    category = service.create_category(db, data)
    db.commit()
    return category


@router.put("/{category_id}", response_model=CategoryOut)
def update_category(category_id: int, data: CategoryIn, db: Session = Depends(get_db)):
    category = service.update_category(db, category_id, data)
    db.commit()
    return category


@router.delete("/{category_id}", response_model=CategoryDeleted)
def delete_category(category_id: int, db: Session = Depends(get_db)) -> CategoryDeleted:
    result = service.delete_category(db, category_id)
    db.commit()
    return result
