"""Read-only PIN and sessions, profile, CalDAV settings."""

import pytest
from sqlalchemy import select

from conftest import PIN, READONLY_PIN, new_client
from app.auth.models import CaldavSettings


def test_readonly_pin_opens_a_readonly_session(readonly_client, logged_in):
    assert logged_in.get("/api/auth/readonly/status").json() == {"configured": True}
    assert readonly_client.get("/api/auth/me").json() == {"readonly": True}
    # Reading works.
    assert readonly_client.get("/api/auth/profile").status_code == 200
    assert readonly_client.get("/api/auth/caldav").status_code == 200


@pytest.mark.parametrize("method,path,body", [
    ("put", "/api/auth/profile", {"holder_name": "X"}),
    ("put", "/api/auth/caldav", {"url": "https://dav.example/", "user": "u", "password": "p"}),
    ("post", "/api/auth/change-pin", {"old_pin": PIN, "new_pin": "5555"}),
    ("post", "/api/auth/readonly/setup", {"pin": "4444"}),
    ("delete", "/api/auth/readonly", None),
])
def test_readonly_session_cannot_change_anything(readonly_client, logged_in, method, path, body):
    kwargs = {"json": body} if body is not None else {}
    response = getattr(readonly_client, method)(path, **kwargs)
    assert response.status_code == 403
    assert response.json() == {"detail": "Nur-Lese-Zugriff: Änderungen sind nicht erlaubt"}
    assert logged_in.get("/api/auth/profile").json()["holder_name"] == ""
    assert logged_in.get("/api/auth/readonly/status").json() == {"configured": True}


def test_readonly_session_may_log_out(readonly_client):
    assert readonly_client.post("/api/auth/logout").status_code == 204
    assert readonly_client.get("/api/auth/me").status_code == 401


def test_readonly_session_holds_no_secrets_key(app, readonly_client):
    sessions = app.state.sessions.live_sessions()
    assert sorted(s.readonly for s in sessions) == [False, True]
    assert [s.key for s in sessions if s.readonly] == [None]


def test_readonly_pin_rules(logged_in):
    short = logged_in.post("/api/auth/readonly/setup", json={"pin": "12"})
    assert short.status_code == 400 and short.json() == {"detail": "PIN muss mindestens 4 Zeichen haben"}
    same = logged_in.post("/api/auth/readonly/setup", json={"pin": PIN})
    assert same.status_code == 409
    assert logged_in.get("/api/auth/readonly/status").json() == {"configured": False}


def test_removing_readonly_pin_ends_readonly_sessions(app, readonly_client, logged_in):
    assert logged_in.delete("/api/auth/readonly").status_code == 204
    assert logged_in.get("/api/auth/readonly/status").json() == {"configured": False}
    assert readonly_client.get("/api/auth/me").status_code == 401
    assert new_client(app).post("/api/auth/login", json={"pin": READONLY_PIN}).status_code == 401
    assert logged_in.get("/api/auth/me").status_code == 200


def test_profile_defaults_and_updates(logged_in):
    assert logged_in.get("/api/auth/profile").json() == {"holder_name": "", "transfer_pin_threshold": 30}
    saved = logged_in.put("/api/auth/profile", json={"holder_name": "  Jana Beispiel "})
    assert saved.json() == {"holder_name": "Jana Beispiel", "transfer_pin_threshold": 30}
    saved = logged_in.put("/api/auth/profile", json={"holder_name": "Jana Beispiel", "transfer_pin_threshold": 12.5})
    assert saved.json()["transfer_pin_threshold"] == 12.5
    assert logged_in.get("/api/auth/profile").json() == {"holder_name": "Jana Beispiel", "transfer_pin_threshold": 12.5}


@pytest.mark.parametrize("body,message", [
    ({"transfer_pin_threshold": None}, "Die PIN-Schwelle muss eine Zahl sein"),
    ({"transfer_pin_threshold": -1}, "Die PIN-Schwelle muss zwischen 0 und 100000 € liegen"),
    ({"transfer_pin_threshold": 100001}, "Die PIN-Schwelle muss zwischen 0 und 100000 € liegen"),
    ({"transfer_pin_threshold": 1.005}, "Betrag darf höchstens zwei Nachkommastellen haben"),
    ({"transfer_pin_threshold": "viel"}, "Zahl erwartet"),
    ({"holder_name": "x" * 71}, "Name zu lang (max. 70 Zeichen)"),
])
def test_profile_refuses_bad_values_and_keeps_the_old_ones(logged_in, body, message):
    response = logged_in.put("/api/auth/profile", json=body)
    assert response.status_code == 422
    assert [e["msg"] for e in response.json()["detail"]] == [message]
    assert logged_in.get("/api/auth/profile").json() == {"holder_name": "", "transfer_pin_threshold": 30}


def test_caldav_password_is_stored_encrypted_and_never_returned(logged_in, db):
    assert logged_in.get("/api/auth/caldav").json() == {"url": "", "user": "", "has_password": False}
    body = {"url": " https://dav.example/cal/ ", "user": " jana ", "password": "s3cret pass"}
    saved = logged_in.put("/api/auth/caldav", json=body)
    assert saved.json() == {"url": "https://dav.example/cal/", "user": "jana", "has_password": True}
    assert "s3cret" not in logged_in.get("/api/auth/caldav").text

    stored = db.scalar(select(CaldavSettings))
    assert b"s3cret" not in stored.password_enc
    from app.auth.user_settings import caldav_password

    [session] = logged_in.app.state.sessions.live_sessions()
    assert caldav_password(db, session.key) == "s3cret pass"


def test_caldav_keeps_password_unless_a_new_one_is_sent(logged_in, db):
    logged_in.put("/api/auth/caldav", json={"url": "https://a.example/", "user": "u", "password": "first"})
    first_blob = db.scalar(select(CaldavSettings)).password_enc
    for body in ({"url": "https://b.example/", "user": "v"},
                 {"url": "https://b.example/", "user": "v", "password": ""}):
        assert logged_in.put("/api/auth/caldav", json=body).json()["has_password"] is True
        db.expire_all()
        assert db.scalar(select(CaldavSettings)).password_enc == first_blob
    # Clearing server and user removes the stored password too.
    cleared = logged_in.put("/api/auth/caldav", json={"url": "", "user": ""})
    assert cleared.json() == {"url": "", "user": "", "has_password": False}


@pytest.mark.parametrize("url, message", [
    ("ftp://x", "Server-URL muss mit https:// oder http:// beginnen"),
    ("https://jana:geheim@dav.example/", "Server-URL darf keine Zugangsdaten enthalten – bitte Benutzer und "
                                         "Passwort eintragen"),
])
def test_caldav_url_must_be_http_without_credentials(logged_in, url, message):
    response = logged_in.put("/api/auth/caldav", json={"url": url, "user": "u"})
    assert response.status_code == 422
    assert response.json()["detail"][0]["msg"] == message
    assert logged_in.get("/api/auth/caldav").json()["url"] == ""
