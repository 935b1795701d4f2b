"""The service's notion of "now", replaceable per app so tests can move time."""

from __future__ import annotations

from collections.abc import Callable
from datetime import UTC, date, datetime

from fastapi import Request

Clock = Callable[[], datetime]


def system_clock() -> datetime:
    return datetime.now(UTC)


def get_clock(request: Request) -> Clock:
    return request.app.state.clock


def as_utc(value: datetime) -> datetime:
    """SQLite hands back naive datetimes; everything stored is UTC."""
    return value if value.tzinfo else value.replace(tzinfo=UTC)


def local_today(clock: Clock) -> date:
    """The user's calendar day (the machine's time zone) at the clock's moment."""
    return clock().astimezone().date()
