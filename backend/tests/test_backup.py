"""Backup and restore of the whole database: made while a sync runs, restored onto
an empty and onto an existing installation, refused without changing anything."""

import os
import sqlite3
import threading
from datetime import UTC, date, datetime
from decimal import Decimal
from pathlib import Path

import pytest
from fastapi.testclient import TestClient
from sqlalchemy import insert

from app.backup import service
from app.backup.archive import unseal
from app.demo_bank.bank import BLZ, PIN as BANK_PIN, TAN, TAN_METHOD, USER, Behaviour
from app.demo_bank.server import running_bank
from app.transactions.models import Transaction
from tests.conftest import BASE_URL, PIN
from tests.sync_support import create_connection, wait_for

pytestmark = pytest.mark.sqlite_only

PASSWORD = "Sicherung-2026!"
# what a restored installation must hold exactly as the original did
COMPARED = ("transactions", "rules", "bank_connections", "accounts", "categories", "profile", "caldav_settings",
            "security_settings", "datev_settings", "archived_statements", "backup_settings")


@pytest.fixture
def testbank(monkeypatch):
    monkeypatch.setenv("ZV_FINTS_PRODUCT_ID", "ZVTEST")
    with running_bank(tls=False, behaviour=Behaviour(bookings=30, e_statements=True)) as tb:
        tb.bank.today = lambda: date(2026, 3, 1)
        yield tb


def dump(db_file: Path) -> dict[str, list[tuple]]:
    connection = sqlite3.connect(f"file:{db_file}?mode=ro", uri=True)
    try:
        tables = {r[0] for r in connection.execute("SELECT name FROM sqlite_master WHERE type='table'")}
        return {t: sorted(connection.execute(f"SELECT * FROM {t}").fetchall(), key=repr)
                for t in COMPARED if t in tables}
    finally:
        connection.close()


def make_backup(client) -> bytes:
    created = client.post("/api/backup", json={"password": PASSWORD})
    assert created.status_code == 200, created.text
    response = client.get(f"/api/backup/download/{created.json()['token']}")
    assert response.status_code == 200
    assert response.headers["content-disposition"].startswith('attachment; filename="zentavo-sicherung-')
    # the download is handed out once
    assert client.get(f"/api/backup/download/{created.json()['token']}").status_code == 404
    return response.content


def restore(client, blob: bytes, password=PASSWORD, pin=""):
    return client.post("/api/backup/restore", files={"file": ("s.zvbackup", blob, "application/octet-stream")},
                       data={"password": password, "pin": pin})


def test_a_backup_made_while_a_sync_runs_restores_an_equal_installation(
        logged_in, app, tmp_path, static_dir, monkeypatch, testbank):
    client = logged_in
    bank_id = create_connection(client, name="Testbank", kind="fints", blz=BLZ, fints_url=testbank.url,
                                login=USER, password=BANK_PIN, tan_method=TAN_METHOD)
    category_id = client.get("/api/categories").json()[0]["id"]
    assert client.post("/api/rules?apply_to=none", json={"pattern": "Stadtwerke", "field": "counterparty",
                                                           "category_id": category_id, "priority": 100}).status_code == 201
    assert client.put("/api/auth/profile", json={"holder_name": "Max Mustermann",
                                                 "transfer_pin_threshold": 50}).status_code == 200
    assert client.put("/api/auth/caldav", json={"url": "https://kalender.example/max/", "user": "max",
                                                "password": "geheim-kalender"}).status_code == 200
    # a first sync brings bookings and statements
    assert client.post(f"/api/banks/{bank_id}/sync").status_code == 200
    wait_for(client, bank_id, ("tan_required",))
    client.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": TAN})
    assert wait_for(client, bank_id)["status"] == "done"

    # the second sync runs (waiting for its TAN) while the backup is made
    testbank.bank.set_bookings(45)
    assert client.post(f"/api/banks/{bank_id}/sync").status_code == 200
    assert wait_for(client, bank_id, ("tan_required",))["status"] == "tan_required"
    blob = make_backup(client)
    original = dump(Path(app.state.engine.url.database))
    assert len(original["transactions"]) == 60 and len(original["archived_statements"]) == 12
    client.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": TAN})
    assert wait_for(client, bank_id)["status"] == "done"
    assert client.get("/api/transactions/stats").json()["count"] > 60

    # a fresh installation on another data folder: restore from its login screen, no PIN set there
    other_dir = tmp_path / "neu"
    monkeypatch.setenv("ZV_DATA_DIR", str(other_dir))
    monkeypatch.setenv("ZV_DATABASE_URL", f"sqlite:///{other_dir / 'zentavo.db'}")
    from app.service_app import create_app

    fresh = create_app()
    fresh.state.clock = app.state.clock
    with TestClient(fresh, base_url=BASE_URL) as second:
        assert second.get("/api/auth/status").json() == {"configured": False}
        response = restore(second, blob)
        assert response.status_code == 200, response.text
        assert dump(other_dir / "zentavo.db") == original
        # the PIN is the original's; the bank PIN opens with it, so the bank syncs again
        assert second.post("/api/auth/login", json={"pin": PIN}).status_code == 200
        assert second.get("/api/auth/caldav").json()["has_password"] is True
        assert second.post(f"/api/banks/{bank_id}/sync").status_code == 200
        wait_for(second, bank_id, ("tan_required",))
        second.post(f"/api/banks/{bank_id}/sync/submit-tan", json={"tan": TAN})
        assert wait_for(second, bank_id)["status"] == "done"


def test_the_snapshot_is_consistent_while_bookings_are_written(logged_in, app, db):
    """A writer commits batches of 50 bookings; every backup holds whole batches only."""
    from test_banks import seed_account, seed_bank

    account = seed_account(db, seed_bank(db).id)
    stop = threading.Event()
    batches = []

    def writer():
        from app.core.db import SessionLocal

        n = 0
        while not stop.is_set() and n < 400:
            rows = [dict(account_id=account.id, booking_date=date(2026, 1, 1), amount=Decimal("-1.00"),
                         source="manual", dedup_hash=f"w{n}-{i}", created_at=datetime.now(UTC))
                    for i in range(50)]
            with SessionLocal() as session:
                session.execute(insert(Transaction), rows)
                session.commit()
            n += 1
            batches.append(n)

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        counts = []
        for _ in range(3):
            blob = service.create_backup(app.state.engine, PASSWORD, datetime.now(UTC))
            database, _ = unseal(blob, PASSWORD)
            path = Path(app.state.engine.url.database).parent / "check.db"
            path.write_bytes(database)
            connection = sqlite3.connect(path)
            assert connection.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
            counts.append(connection.execute("SELECT count(*) FROM transactions").fetchone()[0])
            connection.close()
            path.unlink()
    finally:
        stop.set()
        thread.join()
    assert all(c % 50 == 0 for c in counts), counts


def test_wrong_password_damage_or_wrong_pin_change_nothing(logged_in, app, db):
    from test_banks import seed_account, seed_bank, seed_transaction

    account = seed_account(db, seed_bank(db).id)
    seed_transaction(db, account.id)
    blob = make_backup(logged_in)
    seed_transaction(db, account.id, amount="-99.00")
    before = dump(Path(app.state.engine.url.database))
    damaged = bytearray(blob)
    damaged[len(damaged) // 2] ^= 0x01
    cases = [
        (restore(logged_in, blob, password="falsches-Passwort", pin=PIN), 422, "Passwort ist falsch"),
        (restore(logged_in, bytes(damaged), pin=PIN), 422, "beschädigt"),
        (restore(logged_in, b"kein Backup", pin=PIN), 422, "beschädigt"),
        (restore(logged_in, blob[:200], pin=PIN), 422, "beschädigt"),
        (restore(logged_in, blob, pin="0000"), 401, "App-PIN"),
        (restore(logged_in, blob), 401, "App-PIN"),
    ]
    for response, status, text in cases:
        assert (response.status_code, text in response.json()["detail"]) == (status, True), response.text
    assert dump(Path(app.state.engine.url.database)) == before
    assert logged_in.get("/api/auth/me").status_code == 200  # nothing restored, the session lives on
    # a password shorter than 8 characters is refused before anything is made
    assert logged_in.post("/api/backup", json={"password": "kurz"}).status_code == 422


def test_restore_onto_an_existing_installation_ends_its_sessions(logged_in, app, db):
    from test_banks import seed_account, seed_bank, seed_transaction

    account = seed_account(db, seed_bank(db).id)
    seed_transaction(db, account.id)
    blob = make_backup(logged_in)
    seed_transaction(db, account.id, amount="-99.00")
    assert logged_in.get("/api/transactions/stats").json()["count"] == 2
    response = restore(logged_in, blob, pin=PIN)
    assert response.status_code == 200, response.text
    assert logged_in.get("/api/auth/me").status_code == 401
    assert logged_in.post("/api/auth/login", json={"pin": PIN}).status_code == 200
    assert logged_in.get("/api/transactions/stats").json()["count"] == 1


def test_a_readonly_session_makes_no_backup(readonly_client):
    assert readonly_client.post("/api/backup", json={"password": PASSWORD}).status_code == 403
    assert readonly_client.put("/api/backup/settings", json={"auto_enabled": False, "keep": 3}).status_code == 403


def test_automatic_backup_once_a_day_keeping_the_last_n(logged_in, app, clock, tmp_path):
    folder = tmp_path / "sicherungen"
    settings = {"auto_enabled": True, "folder": str(folder), "keep": 2}
    (tmp_path / "datei").write_text("")
    for body, status, text in [
        ({**settings, "folder": "sicherungen"}, 422, "vollständigen Pfad"),
        ({**settings, "folder": str(tmp_path / "datei" / "sicherungen")}, 422,
         "kann nicht angelegt werden: ein Teil des Pfads ist kein Ordner."),
        (settings, 422, "Passwort festlegen"),
        ({**settings, "password": "kurz"}, 422, "mindestens 8 Zeichen"),
    ]:
        response = logged_in.put("/api/backup/settings", json=body)
        assert (response.status_code, text in response.json()["detail"]) == (status, True), response.text
    saved = logged_in.put("/api/backup/settings", json={**settings, "password": PASSWORD})
    assert saved.status_code == 200, saved.text
    assert saved.json()["has_password"] is True and PASSWORD not in saved.text

    made = []
    for day in range(3):
        first = logged_in.post("/api/backup/auto").json()
        assert first["done"] is True
        made.append(first["file"])
        assert logged_in.post("/api/backup/auto").json() == {"done": False, "file": None}  # once a day
        clock.advance(days=1)
        assert logged_in.post("/api/auth/login", json={"pin": PIN}).status_code == 200
    files = sorted(p.name for p in folder.iterdir())
    assert files == sorted(Path(f).name for f in made[1:])
    assert all(os.stat(folder / f).st_mode & 0o777 == 0o600 for f in files)
    database, _ = unseal((folder / files[-1]).read_bytes(), PASSWORD)
    assert database.startswith(b"SQLite format 3")
    status = logged_in.get("/api/backup/settings").json()
    assert status["last_auto_file"] == made[-1] and status["last_error"] is None

    # a folder that became unusable: the failure is said, and kept for the settings page
    folder.chmod(0o500)
    try:
        clock.advance(days=1)
        assert logged_in.post("/api/auth/login", json={"pin": PIN}).status_code == 200
        if os.geteuid() != 0:  # root writes everywhere
            failed = logged_in.post("/api/backup/auto")
            assert failed.status_code == 500 and "Automatische Sicherung fehlgeschlagen" in failed.json()["detail"]
            assert logged_in.get("/api/backup/settings").json()["last_error"].startswith("Automatische Sicherung")
    finally:
        folder.chmod(0o700)
