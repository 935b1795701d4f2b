"""Serves the web build: files as they are, every other non-API path gets index.html
so the page can route on the client."""

from __future__ import annotations

from pathlib import Path

from fastapi import APIRouter, Request
from fastapi.responses import FileResponse

from app.core.allowed_methods import allowed_methods
from app.core.errors import ApiError, method_not_allowed

router = APIRouter()

# The build names these files after their content: a changed file gets a new name, so the
# browser may keep them for good and a page load asks the backend only for the API.
IMMUTABLE_PREFIX = "_app/immutable/"
IMMUTABLE_CACHE = {"Cache-Control": "public, max-age=31536000, immutable"}


def _resolve_inside(root: Path, relative: str) -> Path | None:
    """The file for a URL path, or None if it does not exist or lies outside root."""
    root = root.resolve()
    try:
        candidate = (root / relative).resolve()
        if not candidate.is_relative_to(root) or not candidate.is_file():
            return None
    except (OSError, ValueError):  # a name too long for the file system, or a NUL byte
        return None
    return candidate


@router.api_route("/{path:path}", methods=["GET", "HEAD"], include_in_schema=False)
def web_page(path: str, request: Request):
    if path == "api" or path.startswith("api/"):
        # a GET for an API path that only other methods serve (POST /auth/logout) lands here
        allowed = allowed_methods(request.app, "/" + path)
        if allowed:
            raise method_not_allowed(allowed)
        raise ApiError(404, "Nicht gefunden")
    static_dir: Path = request.app.state.settings.static_dir
    file = _resolve_inside(static_dir, path) if path else None
    if file is not None:
        return FileResponse(file, headers=IMMUTABLE_CACHE if path.startswith(IMMUTABLE_PREFIX) else None)
    index = static_dir / "index.html"
    if not index.is_file():
        raise ApiError(404, "Web-Oberfläche ist nicht gebaut (backend/static fehlt)")
    return FileResponse(index, headers={"Cache-Control": "no-cache"})
