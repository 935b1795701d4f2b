"""HTTP endpoints of transactions under /api/transactions."""

from __future__ import annotations

from typing import Literal

from fastapi import APIRouter, Depends, Query, Request
from fastapi.responses import JSONResponse, Response
from sqlalchemy.orm import Session

from app.core.clock import local_today
from app.core.db import get_db
from app.core.wire_types import IsoDate
from app.transactions import service, spreadsheet
from app.transactions.schemas import ListStats, TransactionDetail, TransactionOut, TransactionUpdate, UnreviewedCount

router = APIRouter(prefix="/transactions", tags=["transactions"])


@router.get("", response_model=list[TransactionOut])  # shape documented; rows are built in wire form
def list_transactions(
    reviewed: bool | None = None,
    q: str | None = None,
    date_from: IsoDate | None = None,
    account_ids: list[int] | None = Query(None),
    category_id: int | None = None,
    limit: int = service.MAX_LIST_LIMIT,
    before: str | None = Query(None, description="next page: booking date and id of the last row, `YYYY-MM-DD,id`"),
    db: Session = Depends(get_db),
) -> JSONResponse:
    f = service.TransactionFilter(reviewed=reviewed, q=q, date_from=date_from, account_ids=account_ids,
                                  category_id=category_id, limit=limit, before=service.parse_before(before))
    return JSONResponse(service.list_rows(db, f))


@router.get("/stats", response_model=ListStats)
def list_stats(
    reviewed: bool | None = None,
    q: str | None = None,
    date_from: IsoDate | None = None,
    account_ids: list[int] | None = Query(None),
    category_id: int | None = None,
    direction: Literal["in", "out"] | None = None,
    uncategorized: bool = False,
    db: Session = Depends(get_db),
) -> ListStats:
    f = service.TransactionFilter(reviewed=reviewed, q=q, date_from=date_from, account_ids=account_ids,
                                  category_id=category_id, direction=direction, uncategorized=uncategorized)
    return service.list_stats(db, f)


_SPREADSHEETS = {
    "csv": (spreadsheet.write_csv, "text/csv; charset=utf-8"),
    "xlsx": (spreadsheet.write_xlsx, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
}


@router.get("/export", response_class=Response)
def export_spreadsheet(
    request: Request,
    format: Literal["csv", "xlsx"] = "csv",
    reviewed: bool | None = None,
    q: str | None = None,
    date_from: IsoDate | None = None,
    account_ids: list[int] | None = Query(None),
    category_id: int | None = None,
    direction: Literal["in", "out"] | None = None,
    uncategorized: bool = False,
    db: Session = Depends(get_db),
) -> Response:
    """Every booking of the list's filter (also those the page filters itself) as a file."""
    f = service.TransactionFilter(reviewed=reviewed, q=q, date_from=date_from, account_ids=account_ids,
                                  category_id=category_id, direction=direction, uncategorized=uncategorized)
    write, media_type = _SPREADSHEETS[format]
    content, count = write(db, f)
    name = f"buchungen-{local_today(request.app.state.clock).isoformat()}.{format}"
    return Response(content, media_type=media_type, headers={
        "Content-Disposition": f'attachment; filename="{name}"', "X-Export-Count": str(count)})


@router.get("/stats/unreviewed", response_model=UnreviewedCount)
def unreviewed(db: Session = Depends(get_db)) -> UnreviewedCount:
    return UnreviewedCount(count=service.unreviewed_count(db))


@router.get("/{tx_id}/detail", response_model=TransactionDetail)
def detail(tx_id: int, db: Session = Depends(get_db)) -> TransactionDetail:
    return service.transaction_detail(db, tx_id)


@router.patch("/{tx_id}", response_model=TransactionOut)
def update_transaction(tx_id: int, data: TransactionUpdate, db: Session = Depends(get_db)):
    tx = service.update_transaction(db, tx_id, data)
    db.commit()
    return tx
