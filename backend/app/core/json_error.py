"""The JSON shape of every failed answer: `{"detail": <German message>}`.

Kept apart from the error handlers so what answers before the service has
started (the transport guard, the start gate) needs only Starlette."""

from __future__ import annotations

from starlette.responses import JSONResponse


def error_response(status_code: int, detail, headers: dict[str, str] | None = None) -> JSONResponse:
    return JSONResponse({"detail": detail}, status_code=status_code, headers=headers)
