"""Parking a session across the self-update restart."""

from sqlalchemy import select

from conftest import new_client
from app.auth.models import ParkedSession

REFUSED = "Sitzung konnte nicht wiederhergestellt werden – bitte mit PIN anmelden"


def test_parked_session_restores_once_with_its_key(app, logged_in, db):
    logged_in.put("/api/auth/caldav", json={"url": "https://dav.example/", "user": "u", "password": "dav-pw"})
    parked = logged_in.post("/api/auth/save-resume")
    assert parked.status_code == 200 and parked.json()["expires_in"] == 60
    token = parked.json()["token"]

    [original] = app.state.sessions.live_sessions()
    row = db.scalar(select(ParkedSession))
    assert token not in row.token_hash and original.key not in row.blob
    assert original.key.hex().encode() not in row.blob

    restarted = new_client(app)
    restored = restarted.post("/api/auth/restore-resume", json={"token": token})
    assert restored.status_code == 200 and restored.json() == {"readonly": False}
    assert restarted.get("/api/auth/me").json() == {"readonly": False}
    restored_session = [s for s in app.state.sessions.live_sessions() if s is not original][0]
    assert restored_session.key == original.key  # secrets stay readable after the update
    db.expire_all()
    assert db.scalar(select(ParkedSession)) is None

    second = new_client(app).post("/api/auth/restore-resume", json={"token": token})
    assert second.status_code == 401 and second.json() == {"detail": REFUSED}


def test_parked_session_expires_after_60_seconds(app, logged_in, clock, db):
    token = logged_in.post("/api/auth/save-resume").json()["token"]
    clock.advance(seconds=60)
    response = new_client(app).post("/api/auth/restore-resume", json={"token": token})
    assert response.status_code == 401 and response.json() == {"detail": REFUSED}
    assert db.scalar(select(ParkedSession)) is None


def test_parked_session_within_60_seconds_is_restored(app, logged_in, clock):
    token = logged_in.post("/api/auth/save-resume").json()["token"]
    clock.advance(seconds=59)
    assert new_client(app).post("/api/auth/restore-resume", json={"token": token}).status_code == 200


def test_unknown_token_is_refused(logged_in, app):
    response = new_client(app).post("/api/auth/restore-resume", json={"token": "erfunden"})
    assert response.status_code == 401 and response.json() == {"detail": REFUSED}


def test_readonly_session_is_restored_readonly(app, readonly_client):
    token = readonly_client.post("/api/auth/save-resume").json()["token"]
    browser = new_client(app)
    assert browser.post("/api/auth/restore-resume", json={"token": token}).json() == {"readonly": True}
    assert browser.put("/api/auth/profile", json={"holder_name": "X"}).status_code == 403


def test_parked_readonly_session_ends_with_its_pin(app, readonly_client, logged_in):
    token = readonly_client.post("/api/auth/save-resume").json()["token"]
    assert logged_in.delete("/api/auth/readonly").status_code == 204
    response = new_client(app).post("/api/auth/restore-resume", json={"token": token})
    assert response.status_code == 401 and response.json() == {"detail": REFUSED}
