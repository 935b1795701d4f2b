"""Appointments from bookings against a real local CalDAV server (Radicale)."""

import socket
import subprocess
import sys
import time
from datetime import date, datetime, timedelta
from zoneinfo import ZoneInfo

import caldav
import httpx
import pytest
from icalendar import Calendar

from test_banks import seed_account, seed_bank, seed_transaction

USER, PASSWORD = "anna", "kalender-geheim"


def free_port() -> int:
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


@pytest.fixture
def radicale(tmp_path):
    """A Radicale server on a loopback port with one user and two calendars."""
    (tmp_path / "users").write_text(f"{USER}:{PASSWORD}\n")
    port = free_port()
    url = f"http://127.0.0.1:{port}/"
    process = subprocess.Popen(
        [sys.executable, "-m", "radicale", "--config", "", "--server-hosts", f"127.0.0.1:{port}",
         "--auth-type", "htpasswd", "--auth-htpasswd-filename", str(tmp_path / "users"),
         "--auth-htpasswd-encryption", "plain", "--auth-delay", "0", "--rights-type", "owner_only",
         "--storage-filesystem-folder", str(tmp_path / "collections"), "--logging-level", "warning"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 15
        while True:
            try:
                httpx.get(url, timeout=0.5)
                break
            except httpx.TransportError:
                if time.monotonic() > deadline or process.poll() is not None:
                    raise RuntimeError("Radicale did not start")
                time.sleep(0.1)
        with caldav.DAVClient(url=url, username=USER, password=PASSWORD) as client:
            principal = client.principal()
            principal.make_calendar(name="Privat")
            principal.make_calendar(name="Geschäft")
        yield url
    finally:
        process.terminate()
        process.wait(timeout=10)


def events_in(url: str, name: str) -> list:
    with caldav.DAVClient(url=url, username=USER, password=PASSWORD) as client:
        [calendar] = [c for c in client.principal().calendars() if c.get_display_name() == name]
        return [Calendar.from_ical(event.data).walk("VEVENT")[0] for event in calendar.events()]


@pytest.fixture
def booking(logged_in, db):
    account = seed_account(db, seed_bank(db).id)
    return seed_transaction(db, account.id, date(2026, 3, 5), "-850.00", counterparty="Hausverwaltung")


def configure(client, url, password=PASSWORD):
    response = client.put("/api/auth/caldav", json={"url": url, "user": USER, "password": password})
    assert response.status_code == 200, response.text


EVENT = {"title": "Hausverwaltung — -850,00 €", "description": "Miete März\nIBAN: —\nBuchung am 05.03.2026",
         "date": "2026-03-05", "time": None, "duration_minutes": 30, "recurrence": "none", "alarm": "none",
         "calendar_name": None}


def test_lists_calendars_and_creates_timed_recurring_event_with_alarm(logged_in, booking, radicale):
    configure(logged_in, radicale)
    listed = logged_in.get("/api/transactions/calendars")
    assert listed.status_code == 200 and sorted(listed.json()["calendars"]) == ["Geschäft", "Privat"]
    body = EVENT | {"time": "14:30", "duration_minutes": 45, "recurrence": "monthly", "alarm": "60",
                    "calendar_name": "Geschäft"}
    response = logged_in.post(f"/api/transactions/{booking.id}/calendar-event", json=body)
    assert response.status_code == 201 and response.json() == {"calendar_name": "Geschäft"}
    [event] = events_in(radicale, "Geschäft")
    berlin = ZoneInfo("Europe/Berlin")
    start = event.decoded("dtstart")
    assert start == datetime(2026, 3, 5, 14, 30, tzinfo=berlin) and start.utcoffset() == timedelta(hours=1)
    assert event.decoded("dtend") - start == timedelta(minutes=45)
    assert str(event["summary"]) == EVENT["title"] and str(event["description"]) == EVENT["description"]
    assert event["rrule"]["FREQ"] == ["MONTHLY"]
    [alarm] = event.walk("VALARM")
    assert alarm.decoded("trigger") == timedelta(hours=-1)
    assert events_in(radicale, "Privat") == []


def test_all_day_event_goes_to_the_first_calendar(logged_in, booking, radicale):
    configure(logged_in, radicale)
    first = logged_in.get("/api/transactions/calendars").json()["calendars"][0]
    body = EVENT | {"recurrence": "yearly", "alarm": "1440"}
    assert logged_in.post(f"/api/transactions/{booking.id}/calendar-event", json=body).status_code == 201
    [event] = events_in(radicale, first)
    assert event.decoded("dtstart") == date(2026, 3, 5) and event.decoded("dtend") == date(2026, 3, 6)
    assert event["rrule"]["FREQ"] == ["YEARLY"]
    assert event.walk("VALARM")[0].decoded("trigger") == timedelta(days=-1)


def test_server_failures_answer_in_german(logged_in, booking, radicale):
    path = f"/api/transactions/{booking.id}/calendar-event"
    configure(logged_in, radicale, password="falsch")
    refused = logged_in.get("/api/transactions/calendars")
    assert refused.status_code == 502 and "Benutzer und Passwort" in refused.json()["detail"]
    configure(logged_in, radicale)
    unknown = logged_in.post(path, json=EVENT | {"calendar_name": "Urlaub"})
    assert unknown.status_code == 404 and unknown.json()["detail"] == "Kalender „Urlaub“ nicht gefunden"
    assert logged_in.post("/api/transactions/999/calendar-event", json=EVENT).status_code == 404
    bad = logged_in.post(path, json=EVENT | {"duration_minutes": 2, "alarm": "30"})
    assert bad.status_code == 422 and len(bad.json()["detail"]) == 2
    configure(logged_in, f"http://127.0.0.1:{free_port()}/")
    down = logged_in.get("/api/transactions/calendars")
    assert down.status_code == 502 and "nicht erreichbar" in down.json()["detail"]


def test_without_settings_or_with_readonly_session(logged_in, booking, readonly_client):
    for response in (logged_in.get("/api/transactions/calendars"),
                     logged_in.post(f"/api/transactions/{booking.id}/calendar-event", json=EVENT)):
        assert response.status_code == 409 and "Einstellungen" in response.json()["detail"]
    configure(logged_in, "http://127.0.0.1:9/")
    for response in (readonly_client.get("/api/transactions/calendars"),
                     readonly_client.post(f"/api/transactions/{booking.id}/calendar-event", json=EVENT)):
        assert response.status_code == 403 and response.json()["detail"].startswith("Nur-Lese-Zugriff")
