"""Wire shapes of the calendar endpoints."""

from __future__ import annotations

import datetime as dt
from typing import Literal

from pydantic import BaseModel, Field

Recurrence = Literal["none", "daily", "weekly", "monthly", "yearly"]
# minutes before the start, as the form sends them
Alarm = Literal["none", "0", "15", "60", "1440", "10080"]


class CalendarList(BaseModel):
    calendars: list[str]


class CalendarEventIn(BaseModel):
    title: str = Field(min_length=1, max_length=255)
    description: str = Field(default="", max_length=2000)
    date: dt.date
    time: dt.time | None = None  # none: an all-day appointment
    duration_minutes: int = Field(default=30, ge=5, le=1440)
    recurrence: Recurrence = "none"
    alarm: Alarm = "none"
    calendar_name: str | None = Field(default=None, max_length=255)
