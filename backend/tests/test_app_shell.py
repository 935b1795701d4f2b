"""Transport rules and the web build: health, SPA fallback, Host and Origin checks, error shape."""

import pytest

from conftest import PORT

OWN_ORIGINS = ["zv://app", f"http://127.0.0.1:{PORT}", f"http://localhost:{PORT}"]
FOREIGN_ORIGINS = ["http://evil.example", f"http://127.0.0.1:{PORT + 1}", "null", f"https://127.0.0.1:{PORT}",
                   # look-alikes that only begin like an allowed origin
                   f"http://127.0.0.1:{PORT}0", f"http://localhost:{PORT}.evil.example", "zv://app.evil",
                   "zv://apps"]


def test_health_answers_without_session(client):
    response = client.get("/api/health")
    assert response.status_code == 200


def test_web_build_files_and_spa_fallback(client):
    assert client.get("/_app/app.js").text == "console.log('zv')"
    for path in ["/", "/login", "/dashboard/transactions", "/dashboard/banks?x=1", "/a%00b.js", "/" + "a" * 5000]:
        response = client.get(path)
        assert response.status_code == 200, path
        assert "<title>Zentavo</title>" in response.text


def test_only_content_named_build_files_are_cached_for_good(client, static_dir):
    (static_dir / "_app" / "immutable").mkdir()
    (static_dir / "_app" / "immutable" / "start.D4cQ.js").write_text("console.log('zv')")
    assert "immutable" in client.get("/_app/immutable/start.D4cQ.js").headers["cache-control"]
    # the page shell and files without a content name must be asked for again after an update
    for path in ["/", "/dashboard/transactions", "/_app/app.js", "/_app/immutable/missing.js"]:
        assert "immutable" not in client.get(path).headers.get("cache-control", ""), path


def test_unknown_api_path_is_json_404_not_the_page(client):
    for path in ["/api/does-not-exist", "/api"]:
        response = client.get(path)
        assert response.status_code == 404
        assert response.json() == {"detail": "Nicht gefunden"}


def test_path_outside_web_build_is_not_served(client, static_dir):
    (static_dir.parent / "secret.txt").write_text("geheim")
    for path in ["/../secret.txt", "/%2e%2e/secret.txt", "/_app/../../secret.txt"]:
        response = client.get(path)
        assert "geheim" not in response.text


@pytest.mark.parametrize("host", [f"127.0.0.1:{PORT}", f"localhost:{PORT}", f"LOCALHOST:{PORT}"])
def test_loopback_host_with_own_port_is_served(client, host):
    assert client.get("/api/health", headers={"host": host}).status_code == 200


@pytest.mark.parametrize("host", ["evil.example", f"evil.example:{PORT}", f"127.0.0.1:{PORT + 1}",
                                  "127.0.0.1", f"192.168.1.5:{PORT}", "", f"127.0.0.1:{PORT}0",
                                  f"127.0.0.1.evil.example:{PORT}"])
def test_other_host_is_refused_with_json_detail(client, host):
    for path in ["/api/health", "/", "/api/auth/status"]:
        response = client.get(path, headers={"host": host})
        assert response.status_code == 403
        assert response.json()["detail"] == "Zugriff nur über die lokale Adresse des Dienstes erlaubt"


@pytest.mark.parametrize("origin", OWN_ORIGINS)
def test_own_origins_get_credentialed_cors(client, origin):
    preflight = client.options("/api/auth/login", headers={
        "origin": origin, "access-control-request-method": "POST",
        "access-control-request-headers": "content-type"})
    assert preflight.status_code == 204
    assert preflight.headers["access-control-allow-origin"] == origin
    assert preflight.headers["access-control-allow-credentials"] == "true"
    assert "POST" in preflight.headers["access-control-allow-methods"]
    assert "content-type" in preflight.headers["access-control-allow-headers"]

    response = client.get("/api/auth/status", headers={"origin": origin})
    assert response.status_code == 200
    assert response.headers["access-control-allow-origin"] == origin
    assert response.headers["access-control-allow-credentials"] == "true"

    # Error answers carry the CORS headers too, so the page can read the detail.
    refused = client.get("/api/auth/me", headers={"origin": origin})
    assert refused.status_code == 401
    assert refused.headers["access-control-allow-origin"] == origin


@pytest.mark.parametrize("origin", FOREIGN_ORIGINS)
def test_foreign_origins_are_refused_incl_preflight(client, origin):
    preflight = client.options("/api/auth/login", headers={
        "origin": origin, "access-control-request-method": "POST"})
    assert preflight.status_code == 403
    assert "access-control-allow-origin" not in preflight.headers

    # A cross-site form post must not reach the route (it would carry the cookie).
    post = client.post("/api/auth/setup", data={"pin": "1234"}, headers={"origin": origin})
    assert post.status_code == 403
    assert post.json()["detail"] == "Anfrage von fremder Herkunft abgelehnt"
    assert client.get("/api/auth/status").json() == {"configured": False}


def test_preflight_with_unexpected_header_is_refused(client):
    response = client.options("/api/auth/login", headers={
        "origin": "zv://app", "access-control-request-method": "POST",
        "access-control-request-headers": "content-type, x-evil"})
    assert response.status_code == 403


def test_failures_are_json_with_german_detail(client):
    wrong_method = client.delete("/api/health")
    assert wrong_method.status_code == 405
    assert wrong_method.json() == {"detail": "Methode nicht erlaubt"}

    bad_json = client.post("/api/auth/setup", content=b"{nope", headers={"content-type": "application/json"})
    assert bad_json.status_code == 422
    assert bad_json.json()["detail"][0]["msg"] == "Ungültiges JSON"

    missing = client.post("/api/auth/login", json={})
    assert missing.status_code == 422
    assert missing.json()["detail"] == [{"loc": ["body", "pin"], "msg": "Pflichtfeld fehlt", "type": "missing"}]


def test_validation_messages_are_german():
    import datetime as dt
    from typing import Literal

    from pydantic import BaseModel, ValidationError

    from app.core.errors import german_validation_message

    class Form(BaseModel):
        time: dt.time
        mode: Literal["none", "all"]

    with pytest.raises(ValidationError) as error:
        Form.model_validate({"time": "25:00", "mode": "bogus"})
    assert [german_validation_message(e) for e in error.value.errors()] == [
        "Uhrzeit erwartet (HH:MM)", "Ungültiger Wert, erlaubt: 'none' oder 'all'"]


HUGE = 10**20  # beyond a 64-bit database integer


@pytest.mark.parametrize("method, path, body", [
    ("GET", f"/api/transactions/{HUGE}/detail", None),
    ("GET", f"/api/transactions?account_ids={HUGE}", None),
    ("PATCH", f"/api/accounts/{HUGE}", {"label": "x"}),
    ("POST", "/api/accounts/reorder", [HUGE]),
])
def test_ids_beyond_the_database_range_are_refused_not_a_crash(logged_in, method, path, body):
    response = logged_in.request(method, path, json=body)
    assert response.status_code == 422
    assert response.json() == {"detail": "Zahl außerhalb des gültigen Bereichs"}


@pytest.mark.parametrize("method, path, body", [
    ("POST", "/api/categories", '{"name": "Caf\\ud800", "direction": "in", "scope": "both"}'),
    ("PUT", "/api/auth/profile", '{"holder_name": "\\udfff"}'),
])
def test_text_with_lone_surrogates_is_refused_not_a_crash(logged_in, method, path, body):
    response = logged_in.request(method, path, content=body.encode(), headers={"content-type": "application/json"})
    assert response.status_code == 422
    assert response.json() == {"detail": "Text enthält ungültige Zeichen"}


def test_oversized_request_is_refused_before_reading(client, monkeypatch):
    from app.core import http_guard

    monkeypatch.setattr(http_guard, "MAX_REQUEST_BYTES", 1000)
    response = client.post("/api/auth/setup", content=b"x" * 1001, headers={"content-type": "application/json"})
    assert response.status_code == 413 and response.json() == {"detail": "Anfrage zu groß"}
    # without Content-Length (chunked) the body is counted while it is read
    chunked = client.post("/api/auth/setup", content=iter([b"x" * 600, b"x" * 600]),
                          headers={"content-type": "application/json"})
    assert "content-length" not in chunked.request.headers
    assert chunked.status_code == 413 and chunked.json() == {"detail": "Anfrage zu groß"}
    assert client.post("/api/auth/setup", json={"pin": "1234"}).status_code == 201


def test_unexpected_failure_answers_json_500_and_is_logged(app, client, tmp_path):
    from fastapi.testclient import TestClient

    def boom():
        raise RuntimeError("kaputt")

    app.add_api_route("/boom", boom, methods=["POST"])
    quiet = TestClient(app, base_url=str(client.base_url), raise_server_exceptions=False)
    response = quiet.post("/boom")
    assert response.status_code == 500
    assert response.json() == {"detail": "Interner Fehler im Backend"}
    assert "RuntimeError: kaputt" in (tmp_path / "data" / "backend.log").read_text()


def test_app_info_names_the_real_data_folder_and_never_the_database_password(logged_in, tmp_path, client):
    from app.core.app_info import describe_database

    info = logged_in.get("/api/app-info").json()
    assert info["data_dir"] == str(tmp_path / "data")
    assert info["database"].startswith(("SQLite-Datei ", "PostgreSQL-Datenbank "))
    assert describe_database("postgresql+psycopg://zentavo:geheim@db.local:5433/buch") == \
        "PostgreSQL-Datenbank buch auf db.local:5433"


def test_app_info_needs_a_session(client):
    assert client.get("/api/app-info").status_code == 401
