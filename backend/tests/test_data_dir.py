"""The data folder is private to the user at every start, also when it existed before."""

import stat
from pathlib import Path

import pytest
from fastapi.testclient import TestClient

from conftest import BASE_URL


def mode(path: Path) -> int:
    return stat.S_IMODE(path.lstat().st_mode)


@pytest.fixture
def open_data_dir(tmp_path):
    """What another program (or an older version) left: everything readable by all."""
    data = tmp_path / "data"
    (data / "exports").mkdir(parents=True)
    for name in ("zentavo.db", "zentavo.db-wal", "zentavo.db-shm", "backend.log", "exports/bericht.pdf"):
        (data / name).write_bytes(b"")
    for path in [data, data / "exports", *data.rglob("*")]:
        path.chmod(0o755 if path.is_dir() else 0o644)
    (data / "link").symlink_to(tmp_path / "elsewhere")
    return data


@pytest.mark.sqlite_only
def test_existing_open_folder_and_files_become_private_at_start(app, open_data_dir, tmp_path):
    outside = tmp_path / "elsewhere"
    outside.write_bytes(b"")
    outside.chmod(0o644)
    (open_data_dir / "zentavo.db").unlink()  # a real database is made at start
    with TestClient(app, base_url=BASE_URL) as client:
        assert client.post("/api/auth/setup", json={"pin": "1234"}).status_code == 201
        assert mode(open_data_dir) == 0o700 and mode(open_data_dir / "exports") == 0o700
        for path in open_data_dir.rglob("*"):
            if not path.is_symlink():
                assert mode(path) == (0o700 if path.is_dir() else 0o600), path
        # files made while running (database, its journal, the log) are private from the start
        assert {"zentavo.db", "zentavo.db-wal", "backend.log"} <= {p.name for p in open_data_dir.iterdir()}
    assert mode(outside) == 0o644  # a link out of the folder is not followed


def test_a_mode_that_cannot_be_changed_is_logged_and_the_service_still_starts(app, open_data_dir, monkeypatch):
    real_chmod = Path.chmod

    def refuse_for_log(path, *args, **kwargs):
        if path.name == "bericht.pdf":
            raise PermissionError(1, "Operation not permitted", str(path))
        return real_chmod(path, *args, **kwargs)

    monkeypatch.setattr(Path, "chmod", refuse_for_log)
    with TestClient(app, base_url=BASE_URL) as client:
        assert client.get("/api/health").status_code == 200
    log = (open_data_dir / "backend.log").read_text()
    assert "data folder cannot be made private" in log and "bericht.pdf" in log
    assert mode(open_data_dir / "backend.log") == 0o600
