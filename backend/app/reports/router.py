"""HTTP endpoints of the reports under /api/reports and the accounting export under /api/export."""

from __future__ import annotations

from datetime import date
from typing import Annotated

from fastapi import APIRouter, Depends, Query, Request, Response
from sqlalchemy.orm import Session

from app.core.clock import local_today
from app.core.db import get_db
from app.reports import export, service
from app.reports.filters import Direction, Scope
from app.reports.period_report import Period, gather, month_period, quarter_period, year_period
from app.reports.schemas import (
    BalancePoint, CashflowRow, CategoryRow, DatevSettingsBody, DatevSummary, LiquidityForecast, MonthRow, YearMatrix,
)

router = APIRouter(prefix="/reports", tags=["reports"])
export_router = APIRouter(prefix="/export", tags=["reports"])

Days = Annotated[int, Query(ge=1, le=3660)]
Year = Annotated[int | None, Query(ge=1900, le=9998)]
AccountIds = Annotated[list[int] | None, Query(max_length=1000)]


def _today(request: Request) -> date:
    return local_today(request.app.state.clock)


def _year(request: Request, year: int | None) -> int:
    return year if year is not None else _today(request).year


@router.get("/cashflow-by-kind", response_model=list[CashflowRow])
def cashflow_by_kind(request: Request, days: Days = 90, scope: Scope | None = None, account_ids: AccountIds = None,
                     db: Session = Depends(get_db)) -> list[CashflowRow]:
    return service.cashflow_by_kind(db, _today(request), days, scope, account_ids)


@router.get("/liquidity-forecast", response_model=LiquidityForecast)
def liquidity_forecast(request: Request, days: Days = 30, db: Session = Depends(get_db)) -> LiquidityForecast:
    return service.liquidity_forecast(db, _today(request), days)


@router.get("/years", response_model=list[int])
def booking_years(request: Request, db: Session = Depends(get_db)) -> list[int]:
    return service.booking_years(db, _today(request))


@router.get("/monthly-summary", response_model=list[MonthRow])
def monthly_summary(request: Request, year: Year = None, scope: Scope | None = None, account_ids: AccountIds = None,
                    db: Session = Depends(get_db)) -> list[MonthRow]:
    return service.monthly_summary(db, _year(request, year), scope, account_ids)


@router.get("/category-breakdown", response_model=list[CategoryRow])
def category_breakdown(request: Request, direction: Direction = "out", days: Days = 90, scope: Scope | None = None,
                       account_ids: AccountIds = None, db: Session = Depends(get_db)) -> list[CategoryRow]:
    return service.category_breakdown(db, _today(request), direction, scope, account_ids, days)


@router.get("/year-matrix", response_model=YearMatrix)
def year_matrix(request: Request, year: Year = None, direction: Direction = "out", scope: Scope | None = None,
                account_ids: AccountIds = None, db: Session = Depends(get_db)) -> YearMatrix:
    return service.year_matrix(db, _year(request, year), direction, scope, account_ids)


@router.get("/balance-history", response_model=list[BalancePoint])
def balance_history(request: Request, days: Days = 180, scope: Scope | None = None, account_ids: AccountIds = None,
                    db: Session = Depends(get_db)) -> list[BalancePoint]:
    return service.balance_history(db, _today(request), days, scope, account_ids)


@export_router.get("/datev", response_class=Response)
def datev_export(request: Request, year: Year = None, scope: Scope | None = None, account_ids: AccountIds = None,
                 db: Session = Depends(get_db)) -> Response:
    result = export.datev_export(db, _year(request, year), scope, account_ids,
                                 request.app.state.clock().astimezone())
    headers = {"Content-Disposition": f'attachment; filename="{result.filename}"',
               "X-Datev-Exported": str(result.exported), "X-Datev-Uncategorised": str(result.uncategorised),
               "X-Datev-Without-Account": str(result.without_account)}
    if result.note:
        headers["X-Datev-Note"] = result.note
    return Response(result.content, media_type="text/csv; charset=windows-1252", headers=headers)


@export_router.get("/datev/summary", response_model=DatevSummary)
def datev_summary(request: Request, year: Year = None, scope: Scope | None = None, account_ids: AccountIds = None,
                  db: Session = Depends(get_db)) -> DatevSummary:
    return export.datev_summary(db, _year(request, year), scope, account_ids)


@export_router.get("/datev/settings", response_model=DatevSettingsBody)
def datev_settings(db: Session = Depends(get_db)):
    return export.get_settings(db)


@export_router.put("/datev/settings", response_model=DatevSettingsBody)
def update_datev_settings(data: DatevSettingsBody, db: Session = Depends(get_db)):
    settings = export.update_settings(db, data.consultant_number, data.client_number)
    db.commit()
    return settings


def _pdf(request: Request, db: Session, period: Period, scope: Scope | None, account_ids: list[int] | None) -> Response:
    # reportlab is loaded with the first report, not when the service starts
    from app.reports.pdf_render import render_period_report

    pdf = render_period_report(gather(db, period, scope, account_ids, request.app.state.clock().astimezone()))
    return Response(pdf, media_type="application/pdf",
                    headers={"Content-Disposition": f'attachment; filename="{period.filename}"'})


@router.get("/pdf/yearly", response_class=Response)
def yearly_pdf(request: Request, year: Year = None, scope: Scope | None = None, account_ids: AccountIds = None,
               db: Session = Depends(get_db)) -> Response:
    return _pdf(request, db, year_period(_year(request, year)), scope, account_ids)


@router.get("/pdf/quarterly", response_class=Response)
def quarterly_pdf(request: Request, year: Year = None, quarter: Annotated[int | None, Query(ge=1, le=4)] = None,
                  scope: Scope | None = None, account_ids: AccountIds = None,
                  db: Session = Depends(get_db)) -> Response:
    quarter = quarter if quarter is not None else (_today(request).month + 2) // 3
    return _pdf(request, db, quarter_period(_year(request, year), quarter), scope, account_ids)


@router.get("/pdf/monthly", response_class=Response)
def monthly_pdf(request: Request, year: Year = None, month: Annotated[int | None, Query(ge=1, le=12)] = None,
                scope: Scope | None = None, account_ids: AccountIds = None,
                db: Session = Depends(get_db)) -> Response:
    month = month if month is not None else _today(request).month
    return _pdf(request, db, month_period(_year(request, year), month), scope, account_ids)
