"""The iCalendar text of an appointment created from a booking."""

from __future__ import annotations

import uuid
from datetime import UTC, date, datetime, time, timedelta
from zoneinfo import ZoneInfo

# Appointments with a time are placed in German local time.
EVENT_TIMEZONE = ZoneInfo("Europe/Berlin")
PRODUCT_ID = "-//Zentavo//Buchungstermin//DE"


def appointment_ical(title: str, description: str, day: date, start_time: time | None,
                     duration_minutes: int, recurrence: str, alarm: str, now: datetime) -> str:
    """recurrence: none | daily | weekly | monthly | yearly; alarm: none or minutes before the start."""
    from icalendar import Alarm, Calendar, Event  # loaded on first use: not needed to start the service

    event = Event()
    event.add("uid", f"{uuid.uuid4()}@zentavo")
    event.add("dtstamp", now.astimezone(UTC))
    event.add("summary", title)
    if description:
        event.add("description", description)
    if start_time is None:
        event.add("dtstart", day)
        event.add("dtend", day + timedelta(days=1))
    else:
        start = datetime.combine(day, start_time.replace(second=0, microsecond=0), tzinfo=EVENT_TIMEZONE)
        event.add("dtstart", start)
        event.add("dtend", start + timedelta(minutes=duration_minutes))
    if recurrence != "none":
        event.add("rrule", {"freq": recurrence.upper()})
    if alarm != "none":
        reminder = Alarm()
        reminder.add("action", "DISPLAY")
        reminder.add("description", title)
        reminder.add("trigger", timedelta(minutes=-int(alarm)))
        event.add_component(reminder)

    calendar = Calendar()
    calendar.add("prodid", PRODUCT_ID)
    calendar.add("version", "2.0")
    calendar.add_component(event)
    calendar.add_missing_timezones()
    return calendar.to_ical().decode()
