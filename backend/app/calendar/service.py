"""Calendar appointments from bookings on the user's CalDAV server."""

from __future__ import annotations

from datetime import datetime

from sqlalchemy.orm import Session

from app.auth.sessions import UserSession
from app.auth.user_settings import caldav_password, get_caldav
from app.calendar import client
from app.calendar.event import appointment_ical
from app.calendar.schemas import CalendarEventIn
from app.core.crypto import SecretDecryptError
from app.core.errors import ApiError
from app.transactions.service import get_transaction

NOT_CONFIGURED = ("Kein Kalender-Server eingerichtet. Bitte unter Einstellungen → CalDAV Server, "
                  "Benutzer und Passwort eintragen.")
READONLY = "Nur-Lese-Zugriff: Der Kalender ist nur nach Anmeldung mit der App-PIN erreichbar"


def caldav_access(db: Session, session: UserSession) -> client.CaldavAccess:
    """The stored server settings with the password opened by the session key."""
    settings = get_caldav(db)
    if not settings.url.strip():
        raise ApiError(409, NOT_CONFIGURED)
    key = session.key
    if session.readonly or key is None:
        raise ApiError(403, READONLY)
    try:
        password = caldav_password(db, key)
    except SecretDecryptError:
        raise ApiError(409, "Das gespeicherte CalDAV-Passwort lässt sich nicht öffnen – bitte in den "
                            "Einstellungen neu eintragen") from None
    return client.CaldavAccess(url=settings.url.strip(), username=settings.username, password=password)


def calendar_names(db: Session, session: UserSession) -> list[str]:
    return client.calendar_names(caldav_access(db, session))


def create_appointment(db: Session, session: UserSession, tx_id: int, data: CalendarEventIn,
                       now: datetime) -> str:
    """Answers the name of the calendar that received the appointment."""
    get_transaction(db, tx_id)
    access = caldav_access(db, session)
    ical = appointment_ical(data.title, data.description, data.date, data.time, data.duration_minutes,
                            data.recurrence, data.alarm, now)
    return client.add_event(access, ical, data.calendar_name)
