"""On PostgreSQL the server's own tools back up the database; Zentavo says so."""

import pytest

from tests.conftest import PG_ADMIN_URL


@pytest.mark.skipif(not PG_ADMIN_URL, reason="nur auf PostgreSQL")
def test_backup_and_restore_point_to_the_servers_tools(logged_in):
    settings = logged_in.get("/api/backup/settings").json()
    assert settings["supported"] is False and "pg_dump" in settings["message"]
    for response in (logged_in.post("/api/backup", json={"password": "lang-genug-1"}),
                     logged_in.post("/api/backup/restore", files={"file": ("s", b"x")},
                                    data={"password": "lang-genug-1"})):
        assert response.status_code == 409 and "pg_restore" in response.json()["detail"]
    assert logged_in.put("/api/backup/settings", json={"auto_enabled": True, "folder": "/tmp", "keep": 2,
                                                       "password": "lang-genug-1"}).status_code == 409
    assert logged_in.post("/api/backup/auto").json() == {"done": False, "file": None}
