"""GET /api/app-info: where this service keeps its data, for the settings page."""

from __future__ import annotations

from fastapi import APIRouter, Request
from pydantic import BaseModel
from sqlalchemy.engine import make_url

router = APIRouter()


class AppInfo(BaseModel):
    data_dir: str  # the data folder (log, settings.json, SQLite file)
    database: str  # where the bookings live, without user name or password


def describe_database(url: str) -> str:
    parsed = make_url(url)
    if parsed.get_backend_name() == "sqlite":
        return f"SQLite-Datei {parsed.database}"
    where = parsed.host or "localhost"
    if parsed.port:
        where += f":{parsed.port}"
    return f"PostgreSQL-Datenbank {parsed.database} auf {where}"


@router.get("/app-info", response_model=AppInfo)
def app_info(request: Request) -> AppInfo:
    settings = request.app.state.settings
    return AppInfo(data_dir=str(settings.data_dir), database=describe_database(settings.database_url))
