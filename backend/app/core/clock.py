"""The service's notion of "now", replaceable per app so tests can move time."""

from __future__ import annotations

from collections.abc import Callable
from datetime import UTC, date, datetime
from zoneinfo import ZoneInfo

from fastapi import Request

Clock = Callable[[], datetime]

# German banks count days (execution dates, statement periods) in German time.
BANK_TIME_ZONE = ZoneInfo("Europe/Berlin")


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


def bank_today(clock: Clock) -> date:
    """Today as the bank counts days (German time)."""
    return clock().astimezone(BANK_TIME_ZONE).date()
