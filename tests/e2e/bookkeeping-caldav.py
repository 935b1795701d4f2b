"""A local CalDAV server (Radicale) for the page tests of the calendar form.

  serve DIR PORT USER PASSWORD   runs Radicale on 127.0.0.1:PORT with one user, storage in DIR
  make URL USER PASSWORD NAME    creates a calendar
  events URL USER PASSWORD NAME  prints the calendar's events as JSON
"""

import json
import os
import sys

import caldav
from icalendar import Calendar


def serve(folder: str, port: str, user: str, password: str) -> None:
    users = os.path.join(folder, "users")
    with open(users, "w") as f:
        f.write(f"{user}:{password}\n")
    os.execv(sys.executable, [
        sys.executable, "-m", "radicale", "--config", "", "--server-hosts", f"127.0.0.1:{port}",
        "--auth-type", "htpasswd", "--auth-htpasswd-filename", users, "--auth-htpasswd-encryption", "plain",
        "--auth-delay", "0", "--rights-type", "owner_only",
        "--storage-filesystem-folder", os.path.join(folder, "collections"), "--logging-level", "warning"])


def make(url: str, user: str, password: str, name: str) -> None:
    with caldav.DAVClient(url=url, username=user, password=password) as client:
        client.principal().make_calendar(name=name)


def events(url: str, user: str, password: str, name: str) -> None:
    with caldav.DAVClient(url=url, username=user, password=password) as client:
        [calendar] = [c for c in client.principal().calendars() if c.get_display_name() == name]
        found = []
        for item in calendar.events():
            event = Calendar.from_ical(item.data).walk("VEVENT")[0]
            alarms = event.walk("VALARM")
            found.append({
                "summary": str(event.get("summary")),
                "description": str(event.get("description", "")),
                "start": event.decoded("dtstart").isoformat(),
                "end": event.decoded("dtend").isoformat() if event.get("dtend") else None,
                "rrule": event["rrule"].to_ical().decode() if event.get("rrule") else None,
                "alarm_minutes": int(alarms[0].decoded("trigger").total_seconds() // 60) if alarms else None,
            })
        json.dump(found, sys.stdout)


if __name__ == "__main__":
    {"serve": serve, "make": make, "events": events}[sys.argv[1]](*sys.argv[2:])
