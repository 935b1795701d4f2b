"""Access rules for every API route, enforced in one place.

`access_guard` runs for every route under /api (main.py attaches it to the API
router): routes marked @public need nothing; every other route needs a session,
and a route that changes data (any method but GET/HEAD/OPTIONS) refuses read-only
sessions unless it is marked @allow_readonly. Endpoints that need the session
object itself depend on require_session / require_writable / require_secrets_key.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import TypeVar

from fastapi import Depends, Request, Response

from app.auth.sessions import SessionStore, UserSession
from app.core.errors import ApiError

COOKIE_NAME = "zv_session"
COOKIE_PATH = "/api"
SAFE_METHODS = frozenset({"GET", "HEAD", "OPTIONS"})

NOT_LOGGED_IN = "Nicht angemeldet"
SESSION_EXPIRED = "Sitzung abgelaufen – bitte erneut anmelden"
READONLY_REFUSED = "Nur-Lese-Zugriff: Änderungen sind nicht erlaubt"
NO_SECRETS_KEY = "Nur-Lese-Zugriff: Bank-Zugangsdaten sind nicht verfügbar"

F = TypeVar("F", bound=Callable)


def public(endpoint: F) -> F:
    """Marks a route that works without a session (health, status, setup, login, restore)."""
    endpoint.__zv_public__ = True
    return endpoint


def allow_readonly(endpoint: F) -> F:
    """Marks a changing route that read-only sessions may still call (e.g. logout)."""
    endpoint.__zv_allow_readonly__ = True
    return endpoint


def _store(request: Request) -> SessionStore:
    return request.app.state.sessions


def require_session(request: Request) -> UserSession:
    cached = getattr(request.state, "zv_session", None)
    if cached is not None:
        return cached
    token = request.cookies.get(COOKIE_NAME)
    if not token:
        raise ApiError(401, NOT_LOGGED_IN)
    session, expired = _store(request).lookup(token, request.app.state.clock())
    if session is None:
        raise ApiError(401, SESSION_EXPIRED if expired else NOT_LOGGED_IN)
    request.state.zv_session = session
    return session


def require_writable(session: UserSession = Depends(require_session)) -> UserSession:
    if session.readonly:
        raise ApiError(403, READONLY_REFUSED)
    return session


def require_secrets_key(session: UserSession = Depends(require_writable)) -> bytes:
    """The key that opens stored bank secrets; only full sessions hold it."""
    if session.key is None:
        raise ApiError(403, NO_SECRETS_KEY)
    return session.key


async def access_guard(request: Request) -> None:
    # Runs on the event loop: it only reads memory, and a plain function here would
    # send every request through a worker thread and back first.
    endpoint = request.scope.get("endpoint")
    if getattr(endpoint, "__zv_public__", False):
        return
    session = require_session(request)
    if (session.readonly and request.method not in SAFE_METHODS
            and not getattr(endpoint, "__zv_allow_readonly__", False)):
        raise ApiError(403, READONLY_REFUSED)


def set_session_cookie(response: Response, token: str) -> None:
    response.set_cookie(COOKIE_NAME, token, path=COOKIE_PATH, httponly=True, samesite="lax")


def clear_session_cookie(response: Response) -> None:
    response.delete_cookie(COOKIE_NAME, path=COOKIE_PATH, httponly=True, samesite="lax")
