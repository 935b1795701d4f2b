"""What the API answers beside its routes' work: methods a path does not take,
unknown paths, loosely typed input and requests the HTTP server cannot parse."""

import re
import socket

import pytest

from test_busy_database import live_backend  # noqa: F401 (fixture)

NOT_ALLOWED = "Methode nicht erlaubt"


@pytest.mark.parametrize("method, path, status, allow", [
    ("GET", "/api/auth/logout", 405, "POST"),  # a POST-only path, not "not found"
    ("GET", "/api/transfer/initiate", 405, "POST"),
    ("DELETE", "/api/banks", 405, "GET, POST"),  # every method of the path, not only the first route's
    ("PUT", "/api/transfer/templates", 405, "GET, POST"),
    ("PROPFIND", "/api/banks", 405, "GET, POST"),
    ("POST", "/api/health", 405, "GET"),
    ("GET", "/api/nirgendwo", 404, None),
    ("POST", "/api/nirgendwo", 404, None),
    ("POST", "/dashboard", 405, "GET, HEAD"),
])
def test_wrong_method_names_the_allowed_ones(logged_in, method, path, status, allow):
    response = logged_in.request(method, path)
    assert response.status_code == status
    named = response.headers.get("allow")
    assert (set(named.split(", ")) if named else None) == (set(allow.split(", ")) if allow else None)
    assert response.json()["detail"] == (NOT_ALLOWED if status == 405 else "Nicht gefunden")


def test_no_known_api_path_answers_not_found_for_another_method(app, logged_in):
    for template, operations in app.openapi()["paths"].items():
        path = re.sub(r"\{[^}]+\}", "1", template)
        offered = {method.upper() for method in operations}
        for method in {"GET", "POST", "PUT", "PATCH", "DELETE"} - offered:
            response = logged_in.request(method, path)
            if response.status_code == 405:
                assert offered <= set(response.headers["allow"].split(", ")), (method, path)
            else:  # another route's template takes the path (PATCH /transactions/{id} for /transactions/stats)
                assert response.status_code == 422, (method, path, response.status_code)


def test_loose_input_is_refused(logged_in):
    category = logged_in.get("/api/categories").json()[0]
    rule = {"pattern": "Miete", "category_id": category["id"]}
    transfer = {"account_id": 1, "recipient_iban": "DE89370400440532013000", "recipient_name": "A", "amount": "1"}
    for method, path, params, body, message in [
        ("GET", "/api/transactions", {"date_from": "0"}, None, "Datum erwartet (JJJJ-MM-TT)"),
        ("GET", "/api/transactions/stats", {"date_from": "1700000000"}, None, "Datum erwartet (JJJJ-MM-TT)"),
        ("GET", "/api/transactions", {"date_from": "2026-02-30"}, None, "Datum erwartet (JJJJ-MM-TT)"),
        ("POST", "/api/rules", None, rule | {"priority": False}, "Ganze Zahl erwartet"),
        ("POST", "/api/rules", None, rule | {"priority": "5"}, "Ganze Zahl erwartet"),
        ("PUT", f"/api/categories/{category['id']}", None, category | {"fixed": 0}, "Wahrheitswert erwartet"),
        ("PUT", f"/api/categories/{category['id']}", None, category | {"fixed": "true"}, "Wahrheitswert erwartet"),
        ("POST", "/api/transfer/validate", None, transfer | {"scheduled_date": 0}, "Datum erwartet (JJJJ-MM-TT)"),
    ]:
        response = logged_in.request(method, path, params=params, json=body)
        assert response.status_code == 422, (path, params, body, response.text)
        assert [issue["msg"] for issue in response.json()["detail"]] == [message], (path, params, body)
    assert logged_in.get("/api/transactions", params={"date_from": "2026-01-05"}).status_code == 200
    assert logged_in.post("/api/rules", json=rule | {"priority": 5}).status_code == 201


def test_request_the_server_cannot_parse_is_answered_in_json(live_backend):  # noqa: F811
    host, port = live_backend.removeprefix("http://").split(":")
    with socket.create_connection((host, int(port)), timeout=30) as connection:
        # a request line beyond the server's buffer (16 KiB)
        connection.sendall(f"GET /api/transactions?q={'a' * 20_000}".encode())
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 400")
    assert b"content-type: application/json" in head.lower()
    assert body.decode() == '{"detail": "Ungültige Anfrage: Adresse oder Kopfzeilen zu lang oder fehlerhaft"}'
