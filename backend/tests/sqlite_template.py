"""A SQLite file with today's schema, the start of every test's database.

Made the way the service makes its file (WAL journal), then checkpointed so the
one file holds everything; a service started on a copy finds the schema current
and skips the migrations, as it does for an existing installation. The backend
tests copy one per session; the page tests' set-up runs this module
(`python -m tests.sqlite_template PATH`, in backend/) once per run.
"""

from __future__ import annotations

import sys
from pathlib import Path

from sqlalchemy import create_engine, event, text

from app.core.db import _tune_sqlite
from app.core.migrate import upgrade_to_head


def write_sqlite_template(path: Path | str) -> None:
    engine = create_engine(f"sqlite:///{path}")
    event.listen(engine, "connect", _tune_sqlite)
    upgrade_to_head(engine)
    with engine.connect() as connection:
        connection.execute(text("PRAGMA wal_checkpoint(TRUNCATE)"))
    engine.dispose()


if __name__ == "__main__":
    write_sqlite_template(sys.argv[1])
