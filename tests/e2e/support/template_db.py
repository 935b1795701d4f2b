"""Writes a database file with today's schema to the path given as argument.

Each page test's backend starts from a copy of it: the start then finds the schema
current and skips the migrations, as it does for an existing installation. Made the
way the service makes its file (WAL journal), then checkpointed so the one file
holds everything. Run with the backend's interpreter, in backend/.
"""

import sys

from sqlalchemy import create_engine, event, text

from app.core.db import _tune_sqlite
from app.core.migrate import upgrade_to_head

engine = create_engine(f"sqlite:///{sys.argv[1]}")
event.listen(engine, "connect", _tune_sqlite)
upgrade_to_head(engine)
with engine.connect() as connection:
    connection.execute(text("PRAGMA wal_checkpoint(TRUNCATE)"))
engine.dispose()
