"""Settings of the service, read from the environment.

ZV_DATA_DIR       folder for the database and other data (default ~/.local/share/zentavo)
ZV_DATABASE_URL   SQLAlchemy URL (default sqlite:///$ZV_DATA_DIR/zentavo.db)
ZV_STATIC_DIR     folder of the web build served at / (default backend/static)
ZV_SESSION_IDLE_MINUTES  idle minutes after which a session ends (default 30)
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path

BACKEND_DIR = Path(__file__).resolve().parents[2]


@dataclass(frozen=True)
class Settings:
    data_dir: Path
    database_url: str
    static_dir: Path
    session_idle_minutes: float


def load_settings() -> Settings:
    data_dir = Path(os.environ.get("ZV_DATA_DIR") or Path.home() / ".local/share/zentavo").expanduser()
    database_url = os.environ.get("ZV_DATABASE_URL") or f"sqlite:///{data_dir / 'zentavo.db'}"
    static_dir = Path(os.environ.get("ZV_STATIC_DIR") or BACKEND_DIR / "static")
    idle = float(os.environ.get("ZV_SESSION_IDLE_MINUTES") or 30)
    return Settings(data_dir=data_dir, database_url=database_url, static_dir=static_dir,
                    session_idle_minutes=idle)
