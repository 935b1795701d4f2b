"""Talks to the user's CalDAV server with the `caldav` library.

Every failure becomes an ApiError with a German message; the password never
appears in a message or a log line.
"""

from __future__ import annotations

import logging
from contextlib import contextmanager
from dataclasses import dataclass
from urllib.parse import urlsplit

from app.core.errors import ApiError

log = logging.getLogger("zentavo.calendar")
TIMEOUT_SECONDS = 15


@dataclass(frozen=True)
class CaldavAccess:
    url: str
    username: str
    password: str | None = None


def _checked_url(url: str) -> str:
    parts = urlsplit(url)
    if parts.scheme not in ("http", "https") or not parts.hostname:
        raise ApiError(400, "Die CalDAV-Server-URL muss mit http:// oder https:// beginnen – bitte in den "
                            "Einstellungen korrigieren")
    return url


@contextmanager
def _server_errors(action: str):
    """Turns library and network failures into one German message each."""
    from caldav.lib import error as caldav_error  # loaded on first use: not needed to start the service

    try:
        yield
    except ApiError:
        raise
    except caldav_error.AuthorizationError:
        raise ApiError(502, "Anmeldung am Kalender-Server fehlgeschlagen – bitte Benutzer und Passwort "
                            "in den Einstellungen prüfen") from None
    except caldav_error.DAVError as exc:
        log.warning("CalDAV %s failed: %s", action, type(exc).__name__)
        raise ApiError(502, f"Der Kalender-Server hat die Anfrage abgelehnt ({action})") from None
    except OSError as exc:  # the HTTP libraries' connection errors are OSErrors
        log.warning("CalDAV %s failed: %s", action, type(exc).__name__)
        raise ApiError(502, "Kalender-Server nicht erreichbar – bitte die Server-URL in den Einstellungen "
                            "prüfen") from None
    except Exception:  # e.g. an answer that is no CalDAV at all
        log.exception("CalDAV %s failed unexpectedly", action)
        raise ApiError(502, "Der Kalender-Server hat unerwartet geantwortet – ist die Server-URL eine "
                            "CalDAV-Adresse?") from None


def _client(access: CaldavAccess) -> caldav.DAVClient:
    import caldav

    return caldav.DAVClient(url=_checked_url(access.url), username=access.username or None,
                            password=access.password, timeout=TIMEOUT_SECONDS, enable_rfc6764=False)


def _display_name(calendar) -> str:
    return calendar.get_display_name() or str(calendar.url).rstrip("/").rsplit("/", 1)[-1]


def _calendars(client: caldav.DAVClient) -> list:
    return client.principal().calendars()


def calendar_names(access: CaldavAccess) -> list[str]:
    with _server_errors("Kalender auflisten"), _client(access) as client:
        return [_display_name(calendar) for calendar in _calendars(client)]


def add_event(access: CaldavAccess, ical: str, calendar_name: str | None) -> str:
    """Stores the event in the named calendar, or in the first one; answers its name."""
    with _server_errors("Termin anlegen"), _client(access) as client:
        calendars = _calendars(client)
        if not calendars:
            raise ApiError(409, "Auf dem Kalender-Server ist kein Kalender vorhanden")
        chosen = calendars[0]
        if calendar_name:
            named = [calendar for calendar in calendars if _display_name(calendar) == calendar_name]
            if not named:
                raise ApiError(404, f"Kalender „{calendar_name}“ nicht gefunden")
            chosen = named[0]
        chosen.add_event(ical)
        return _display_name(chosen)
