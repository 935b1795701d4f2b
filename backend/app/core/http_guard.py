"""Transport rules of the local service, applied before any route.

- Host: only `127.0.0.1:<port>` and `localhost:<port>` of this very service are
  answered, so a web page cannot reach it through DNS rebinding.
- Origin: cross-origin requests with credentials are allowed for the desktop
  window (`zv://app`) and the service's own origin only. A request that carries
  any other Origin is refused outright, which also stops cross-site form posts.
- Size: a request body above MAX_REQUEST_BYTES is refused: by its Content-Length
  before it is read, and a body sent without one as soon as it grows past the cap.
The port is read from the ASGI scope of each request (uvicorn's --port).
"""

from __future__ import annotations

from starlette.exceptions import HTTPException
from starlette.types import ASGIApp, Message, Receive, Scope, Send

from app.core.json_error import error_response

DESKTOP_ORIGIN = "zv://app"
ALLOWED_METHODS = "GET, POST, PUT, PATCH, DELETE"
ALLOWED_HEADERS = {"content-type", "accept"}
PREFLIGHT_MAX_AGE = "600"
# Room for the largest statement upload (50 MB) and its multipart framing.
MAX_REQUEST_BYTES = 64 * 1024 * 1024


def _header(scope: Scope, name: bytes) -> str | None:
    for key, value in scope.get("headers", []):
        if key == name:
            return value.decode("latin-1")
    return None


def _own_port(scope: Scope) -> int | None:
    server = scope.get("server")
    return server[1] if server and len(server) > 1 and server[1] else None


def allowed_hosts(port: int) -> set[str]:
    hosts = {f"127.0.0.1:{port}", f"localhost:{port}"}
    if port == 80:
        hosts |= {"127.0.0.1", "localhost"}
    return hosts


def allowed_origins(port: int) -> set[str]:
    return {DESKTOP_ORIGIN, f"http://127.0.0.1:{port}", f"http://localhost:{port}"}


def _capped(receive: Receive) -> Receive:
    """Counts the body of a request sent without Content-Length (chunked). Raised
    while the app reads the body, the 413 reaches the client as a German detail."""
    received = 0

    async def counting() -> Message:
        nonlocal received
        message = await receive()
        if message["type"] == "http.request":
            received += len(message.get("body", b""))
            if received > MAX_REQUEST_BYTES:
                raise HTTPException(413, "Anfrage zu groß")
        return message

    return counting


class LoopbackGuardMiddleware:
    def __init__(self, app: ASGIApp):
        self.app = app

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if scope["type"] != "http":
            await self.app(scope, receive, send)
            return
        port = _own_port(scope)
        host = (_header(scope, b"host") or "").lower()
        if port is None or host not in allowed_hosts(port):
            await error_response(403, "Zugriff nur über die lokale Adresse des Dienstes erlaubt")(
                scope, receive, send)
            return

        length = _header(scope, b"content-length")
        if length is not None and (not length.isdigit() or int(length) > MAX_REQUEST_BYTES):
            status, detail = (413, "Anfrage zu groß") if length.isdigit() else (400, "Ungültige Content-Length")
            await error_response(status, detail)(scope, receive, send)
            return

        if length is None:
            receive = _capped(receive)
        origin = _header(scope, b"origin")
        if origin is None:
            await self.app(scope, receive, send)
            return
        if origin not in allowed_origins(port):
            await error_response(403, "Anfrage von fremder Herkunft abgelehnt")(scope, receive, send)
            return
        if scope["method"] == "OPTIONS" and _header(scope, b"access-control-request-method"):
            await self._preflight(scope, receive, send, origin)
            return
        await self.app(scope, receive, self._with_cors_headers(send, origin))

    async def _preflight(self, scope: Scope, receive: Receive, send: Send, origin: str) -> None:
        requested = _header(scope, b"access-control-request-headers") or ""
        names = [h.strip().lower() for h in requested.split(",") if h.strip()]
        if any(name not in ALLOWED_HEADERS for name in names):
            await error_response(403, "Anfrage-Header nicht erlaubt")(scope, receive, send)
            return
        headers = [
            (b"access-control-allow-origin", origin.encode()),
            (b"access-control-allow-credentials", b"true"),
            (b"access-control-allow-methods", ALLOWED_METHODS.encode()),
            (b"access-control-allow-headers", ", ".join(sorted(ALLOWED_HEADERS)).encode()),
            (b"access-control-max-age", PREFLIGHT_MAX_AGE.encode()),
            (b"vary", b"Origin"),
            (b"content-length", b"0"),
        ]
        await send({"type": "http.response.start", "status": 204, "headers": headers})
        await send({"type": "http.response.body", "body": b""})

    @staticmethod
    def _with_cors_headers(send: Send, origin: str) -> Send:
        async def wrapped(message) -> None:
            if message["type"] == "http.response.start":
                headers = [(k, v) for k, v in message.get("headers", [])
                           if k.lower() not in (b"access-control-allow-origin", b"access-control-allow-credentials")]
                headers += [(b"access-control-allow-origin", origin.encode()),
                            (b"access-control-allow-credentials", b"true"),
                            (b"vary", b"Origin")]
                message = {**message, "headers": headers}
            await send(message)

        return wrapped
