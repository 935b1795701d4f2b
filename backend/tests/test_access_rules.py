"""The central access rule, checked over every API route the app has, so a new
route cannot slip past it: no session → 401; read-only session → 403 on every
changing route except the few marked for it."""

import re

from conftest import new_client
from app.auth.deps import NOT_LOGGED_IN, READONLY_REFUSED

PUBLIC = {("get", "/api/health"), ("get", "/api/auth/status"), ("post", "/api/auth/setup"),
          ("post", "/api/auth/login"), ("post", "/api/auth/restore-resume"),
          ("post", "/api/auth/logout"),
          # from the login screen; an installation with a PIN asks for it in the request
          ("post", "/api/backup/restore")}
# Every exception to the read-only rule, reviewed: each changes nothing stored.
CHANGING_BUT_ALLOWED_READONLY = {
    ("post", "/api/auth/save-resume"),
    ("post", "/api/rules/test"),  # tries a pattern against bookings without saving
    ("post", "/api/recurring/detect"),  # proposes recurring payments without saving them
}


def _operations(app):
    for path, operations in app.openapi()["paths"].items():
        for method in operations:
            yield method, path, re.sub(r"\{[^}]+\}", "1", path)


def test_every_route_but_the_public_ones_needs_a_session(app, logged_in):
    anonymous = new_client(app)
    checked = 0
    for method, path, url in _operations(app):
        if (method, path) in PUBLIC:
            continue
        response = anonymous.request(method.upper(), url)
        assert response.status_code == 401, (method, path, response.text)
        assert response.json() == {"detail": NOT_LOGGED_IN}
        checked += 1
    assert checked > len(PUBLIC)


def test_read_only_session_is_refused_on_every_changing_route(app, readonly_client):
    for method, path, url in _operations(app):
        if method == "get" or (method, path) in PUBLIC | CHANGING_BUT_ALLOWED_READONLY:
            continue
        response = readonly_client.request(method.upper(), url)
        assert response.status_code == 403, (method, path, response.text)
        assert response.json() == {"detail": READONLY_REFUSED}
    assert readonly_client.get("/api/auth/me").json() == {"readonly": True}
