"""PIN set-up, login, sessions and throttling of failed attempts."""

import pytest
from fastapi.testclient import TestClient

from conftest import BASE_URL, PIN, new_client

PROTECTED = [
    ("get", "/api/auth/me"), ("post", "/api/auth/change-pin"),
    ("get", "/api/auth/readonly/status"), ("post", "/api/auth/readonly/setup"), ("delete", "/api/auth/readonly"),
    ("get", "/api/auth/profile"), ("put", "/api/auth/profile"), ("get", "/api/auth/caldav"),
    ("put", "/api/auth/caldav"), ("post", "/api/auth/save-resume"),
]


def test_setup_login_me_logout_round_trip(client):
    assert client.get("/api/auth/status").json() == {"configured": False}
    assert client.post("/api/auth/setup", json={"pin": PIN}).status_code == 201
    assert client.get("/api/auth/status").json() == {"configured": True}
    assert client.get("/api/auth/me").status_code == 401  # set-up does not log in

    login = client.post("/api/auth/login", json={"pin": PIN})
    assert login.status_code == 200 and login.json() == {"readonly": False}
    cookie = login.headers["set-cookie"].lower()
    assert "httponly" in cookie and "samesite=lax" in cookie and "path=/api" in cookie
    assert client.get("/api/auth/me").json() == {"readonly": False}

    assert client.post("/api/auth/logout").status_code == 204
    me = client.get("/api/auth/me")
    assert me.status_code == 401 and me.json() == {"detail": "Nicht angemeldet"}


def test_logout_ends_the_session_on_the_server_not_only_the_cookie(client):
    client.post("/api/auth/setup", json={"pin": PIN})
    token = client.post("/api/auth/login", json={"pin": PIN}).cookies["zv_session"]
    client.post("/api/auth/logout")
    client.cookies.set("zv_session", token, path="/api")
    assert client.get("/api/auth/me").status_code == 401
    # logging out again with the ended session still succeeds and clears the cookie
    again = client.post("/api/auth/logout")
    assert again.status_code == 204 and "zv_session=" in again.headers["set-cookie"]


def test_second_setup_and_short_pin_are_refused(client):
    short = client.post("/api/auth/setup", json={"pin": "123"})
    assert short.status_code == 400 and short.json() == {"detail": "PIN zu kurz (min. 4)"}
    assert client.get("/api/auth/status").json() == {"configured": False}

    assert client.post("/api/auth/setup", json={"pin": PIN}).status_code == 201
    again = client.post("/api/auth/setup", json={"pin": "5678"})
    assert again.status_code == 409 and again.json() == {"detail": "Die PIN ist bereits eingerichtet"}
    assert client.post("/api/auth/login", json={"pin": PIN}).status_code == 200


def test_login_before_setup_is_refused(client):
    response = client.post("/api/auth/login", json={"pin": PIN})
    assert response.status_code == 409 and response.json() == {"detail": "Es ist noch keine PIN eingerichtet"}


def test_pin_may_contain_any_characters(client):
    pin = " äö ß€😀 "
    client.post("/api/auth/setup", json={"pin": pin})
    assert client.post("/api/auth/login", json={"pin": pin}).status_code == 200
    assert client.post("/api/auth/login", json={"pin": pin.strip()}).status_code == 401


@pytest.mark.parametrize("method,path", PROTECTED)
def test_endpoints_need_a_session(logged_in, app, method, path):
    anonymous = new_client(app)
    response = getattr(anonymous, method)(path)
    assert response.status_code == 401
    assert response.json() == {"detail": "Nicht angemeldet"}


def test_wrong_pin_is_refused_and_throttled_with_growing_waits(client, clock):
    client.post("/api/auth/setup", json={"pin": PIN})
    for _ in range(2):
        wrong = client.post("/api/auth/login", json={"pin": "0000"})
        assert wrong.status_code == 401 and wrong.json() == {"detail": "PIN falsch"}
    third = client.post("/api/auth/login", json={"pin": "0000"})
    assert third.json() == {"detail": "PIN falsch – nächster Versuch in 5 Sekunden möglich"}

    # While the wait runs even the right PIN is refused, and nothing sleeps.
    blocked = client.post("/api/auth/login", json={"pin": PIN})
    assert blocked.status_code == 429
    assert blocked.json() == {"detail": "Zu viele Fehlversuche – bitte noch 5 Sekunden warten"}
    assert blocked.headers["retry-after"] == "5"

    clock.advance(seconds=5)
    fourth = client.post("/api/auth/login", json={"pin": "0000"})
    assert fourth.json()["detail"].endswith("in 10 Sekunden möglich")
    clock.advance(seconds=4)
    assert client.post("/api/auth/login", json={"pin": PIN}).json()["detail"] == \
        "Zu viele Fehlversuche – bitte noch 6 Sekunden warten"

    clock.advance(seconds=6)
    assert client.post("/api/auth/login", json={"pin": PIN}).status_code == 200
    # Success resets the count: the next mistake costs no wait again.
    assert client.post("/api/auth/login", json={"pin": "0000"}).json() == {"detail": "PIN falsch"}


def test_throttle_survives_a_restart(app, client, clock):
    client.post("/api/auth/setup", json={"pin": PIN})
    for _ in range(3):
        client.post("/api/auth/login", json={"pin": "0000"})
    client.__exit__(None, None, None)  # stop the service

    from app.service_app import create_app

    restarted = create_app()
    restarted.state.clock = clock
    with TestClient(restarted, base_url=BASE_URL) as again:
        response = again.post("/api/auth/login", json={"pin": PIN})
        assert response.status_code == 429
        assert response.json() == {"detail": "Zu viele Fehlversuche – bitte noch 5 Sekunden warten"}


def test_wrong_current_pin_on_pin_change_counts_as_failed_attempt(logged_in):
    for _ in range(3):
        response = logged_in.post("/api/auth/change-pin", json={"old_pin": "0000", "new_pin": "5555"})
        assert response.status_code == 401
        assert response.json()["detail"].startswith("Aktuelle PIN falsch")
    assert logged_in.post("/api/auth/login", json={"pin": PIN}).status_code == 429


def test_session_ends_after_idle_time(logged_in, clock):
    clock.advance(minutes=29)
    assert logged_in.get("/api/auth/me").status_code == 200  # use restarts the idle timer
    clock.advance(minutes=29)
    assert logged_in.get("/api/auth/me").status_code == 200
    clock.advance(minutes=31)
    expired = logged_in.get("/api/auth/me")
    assert expired.status_code == 401
    assert expired.json() == {"detail": "Sitzung abgelaufen – bitte erneut anmelden"}
    assert logged_in.get("/api/auth/me").json() == {"detail": "Nicht angemeldet"}


def test_login_replaces_the_previous_session_of_the_browser(logged_in):
    old = logged_in.cookies["zv_session"]
    logged_in.post("/api/auth/login", json={"pin": PIN})
    assert logged_in.cookies["zv_session"] != old
    other = TestClient(logged_in.app, base_url=BASE_URL)
    other.cookies.set("zv_session", old, path="/api")
    assert other.get("/api/auth/me").status_code == 401


def test_idle_sessions_are_dropped_with_their_key_even_if_never_asked_for_again(app, logged_in, clock):
    other = new_client(app)
    other.post("/api/auth/login", json={"pin": PIN})
    idle = [s for s in app.state.sessions.live_sessions() if s.last_seen == clock.now]
    clock.advance(minutes=20)
    logged_in.get("/api/auth/me")
    [idle_session] = [s for s in idle if s.last_seen != clock.now]
    clock.advance(minutes=15)
    logged_in.get("/api/auth/me")
    assert idle_session not in app.state.sessions.live_sessions()
    assert idle_session.key is None


def test_log_records_refusals_but_never_a_pin(app, logged_in, tmp_path):
    logged_in.post("/api/auth/login", json={"pin": "wr0ng-pin"})
    logged_in.post("/api/auth/change-pin", json={"old_pin": PIN, "new_pin": "n3w-pin"})
    logged_in.post("/api/auth/login", json={"pin": "n3w-pin"})
    text = (tmp_path / "data" / "backend.log").read_text()
    assert "login refused: wrong PIN" in text and "app PIN changed" in text
    assert "wr0ng-pin" not in text and "n3w-pin" not in text
