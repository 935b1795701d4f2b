"""Applies the Alembic migrations at start so the schema always matches the code.

Alembic and its templating are slow to import and are only needed when the
schema is behind: the stored revision is read with plain SQL and compared with
the head of the chain, found by reading the revision files as text."""

from __future__ import annotations

import ast
from pathlib import Path

from sqlalchemy import Engine, inspect, text

from app.core.config import BACKEND_DIR

MIGRATIONS_DIR = BACKEND_DIR / "migrations"
VERSION_TABLE = "alembic_version"


def _revision_ids(source: str) -> tuple[str | None, tuple[str, ...]]:
    """`revision` and `down_revision` of one revision file, from its top-level assignments."""
    revision: str | None = None
    parents: tuple[str, ...] = ()
    for node in ast.parse(source).body:
        if not isinstance(node, (ast.Assign, ast.AnnAssign)) or node.value is None:
            continue
        targets = node.targets if isinstance(node, ast.Assign) else [node.target]
        names = {target.id for target in targets if isinstance(target, ast.Name)}
        try:
            value = ast.literal_eval(node.value)
        except ValueError:
            continue
        if "revision" in names and isinstance(value, str):
            revision = value
        elif "down_revision" in names:
            if isinstance(value, str):
                parents = (value,)
            elif isinstance(value, (tuple, list)):
                parents = tuple(str(item) for item in value)
    return revision, parents


def head_revisions(versions_dir: Path = MIGRATIONS_DIR / "versions") -> set[str]:
    """The revisions no other revision builds on."""
    revisions: set[str] = set()
    parents: set[str] = set()
    for path in versions_dir.glob("*.py"):
        revision, down = _revision_ids(path.read_text(encoding="utf-8"))
        if revision:
            revisions.add(revision)
            parents.update(down)
    return revisions - parents


def stored_revisions(engine: Engine) -> set[str]:
    with engine.connect() as connection:
        if not inspect(connection).has_table(VERSION_TABLE):
            return set()
        return {row[0] for row in connection.execute(text(f"SELECT version_num FROM {VERSION_TABLE}"))}


def upgrade_to_head(engine: Engine) -> None:
    heads = head_revisions()
    if heads and stored_revisions(engine) == heads:
        return
    from alembic import command
    from alembic.config import Config

    config = Config(str(BACKEND_DIR / "alembic.ini"))
    config.set_main_option("script_location", str(MIGRATIONS_DIR))
    with engine.begin() as connection:
        config.attributes["connection"] = connection
        command.upgrade(config, "head")
