"""Alembic environment: runs on the app's connection when called from the app,
otherwise on the database that the settings name."""

from logging.config import fileConfig

from alembic import context
from sqlalchemy import create_engine

from app.core.config import load_settings

config = context.config
connection = config.attributes.get("connection")


def run_on(conn) -> None:
    # Batch mode lets ALTER TABLE work on SQLite by copying the table.
    context.configure(connection=conn, target_metadata=None,
                      render_as_batch=conn.dialect.name == "sqlite")
    with context.begin_transaction():
        context.run_migrations()


if context.is_offline_mode():
    # `alembic upgrade head --sql`: prints the DDL for the configured database.
    context.configure(url=config.get_main_option("sqlalchemy.url") or load_settings().database_url,
                      literal_binds=True, target_metadata=None)
    with context.begin_transaction():
        context.run_migrations()
elif connection is not None:
    run_on(connection)
else:
    if config.config_file_name:
        fileConfig(config.config_file_name)
    from app.core.db import init_engine

    url = config.get_main_option("sqlalchemy.url")
    if url:
        engine = create_engine(url)
    else:
        engine = init_engine(load_settings())
    with engine.begin() as conn:
        run_on(conn)
