"""Database engine, sessions and the model base.

SQLite is the default store (WAL journal, foreign keys enforced); the same models
run on PostgreSQL when ZV_DATABASE_URL points there. The engine is created when
the app starts (init_engine), because the data folder is only known then.
"""

from __future__ import annotations

from collections.abc import Iterator

from sqlalchemy import Engine, create_engine, event, make_url
from sqlalchemy.orm import DeclarativeBase, Session, sessionmaker

from app.core.config import Settings


class Base(DeclarativeBase):
    pass


# How long a write waits for another writer before the request is answered 503.
BUSY_TIMEOUT_MS = 5000

SessionLocal = sessionmaker(autoflush=False, expire_on_commit=False)
_engine: Engine | None = None


def _tune_sqlite(dbapi_connection, _record) -> None:
    cursor = dbapi_connection.cursor()
    cursor.execute("PRAGMA journal_mode=WAL")
    cursor.execute("PRAGMA foreign_keys=ON")
    cursor.execute(f"PRAGMA busy_timeout={BUSY_TIMEOUT_MS}")
    cursor.execute("PRAGMA synchronous=NORMAL")
    cursor.close()


def init_engine(settings: Settings) -> Engine:
    """Creates the engine for the configured database and binds SessionLocal to it."""
    global _engine
    if _engine is not None:
        _engine.dispose()
    url = settings.database_url
    if url.startswith("sqlite"):
        settings.data_dir.mkdir(parents=True, exist_ok=True, mode=0o700)
        engine = create_engine(url, connect_args={"check_same_thread": False})
        event.listen(engine, "connect", _tune_sqlite)
    else:
        # A write waits at most this long for a row another writer holds, as
        # SQLite's busy timeout bounds it; then the request answers 503.
        # Server options given in the URL are kept; the time-out is added to them.
        own_options = make_url(url).query.get("options", "")
        engine = create_engine(url, pool_pre_ping=True, connect_args={
            "options": f"{own_options} -c lock_timeout={BUSY_TIMEOUT_MS}".strip()})
    _engine = engine
    SessionLocal.configure(bind=engine)
    return engine


def get_db() -> Iterator[Session]:
    """FastAPI dependency: one session per request, rolled back unless committed."""
    db = SessionLocal()
    try:
        yield db
    finally:
        db.close()
