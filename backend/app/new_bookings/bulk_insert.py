"""Writes the rows of new bookings into the bookings table in bulk.

PostgreSQL takes them by COPY: a multi-row INSERT of thousands of rows costs the
driver more to prepare (it scans the whole statement text for every batch) than
the server needs to store them. COPY returns no ids, so the ids that the caller
needs (for the links of transfers) are read back by dedup hash, which is unique
per account. SQLite takes them by multi-row INSERTs that return the new ids by
dedup hash: an executemany steps the statement once per row and hands the
interpreter lock over at every step, which in a bank sync (the status requests
beside it) cost a fifth more CPU and a tenth of a second more for 5 000 rows.
The INSERTs are built here with the column types' conversions, not by
SQLAlchemy's insert(), whose handling of every value cost as much again.
"""

from __future__ import annotations

from collections.abc import Collection, Sequence
from itertools import chain

from sqlalchemy import select
from sqlalchemy.engine import Connection
from sqlalchemy.exc import DBAPIError
from sqlalchemy.orm import Session

from app.transactions.models import Transaction

_ID_LOOKUP_CHUNK = 500  # hashes per query, well below every database's parameter limit


def insert_rows(db: Session, account_id: int, rows: Sequence[dict], ids_of: Collection[str]) -> dict[str, int]:
    """Inserts the rows (column dicts of one account's bookings, all with the same
    keys) and answers the ids of those whose dedup hash is in ids_of."""
    connection = db.connection()
    if connection.dialect.name != "postgresql":
        new_ids = _insert_returning(connection, rows)
        return {digest: new_ids[digest] for digest in ids_of}
    _copy(connection, rows)
    return _ids_by_hash(connection, account_id, list(ids_of))


def _insert_returning(connection: Connection, rows: Sequence[dict]) -> dict[str, int]:
    """Multi-row INSERTs with RETURNING, as SQLAlchemy's insert() of the rows
    sends them (the same statements, batch size and column conversions), built
    here: SQLAlchemy's per-value parameter handling cost as much CPU as SQLite
    takes to store the rows with their indexes."""
    table = Transaction.__table__
    dialect = connection.dialect
    columns = list(rows[0])
    values = _converted(rows, columns, _converters(connection, columns))
    per_batch = max(1, min(dialect.insertmanyvalues_page_size, dialect.insertmanyvalues_max_parameters // len(columns)))
    quote = dialect.identifier_preparer.quote
    head = f"INSERT INTO {quote(table.name)} ({', '.join(quote(name) for name in columns)}) VALUES "
    one_row = f"({', '.join('?' * len(columns))})"
    new_ids: dict[str, int] = {}
    for start in range(0, len(rows), per_batch):
        batch = values[start:start + per_batch]
        statement = f"{head}{', '.join([one_row] * len(batch))} RETURNING dedup_hash, id"
        new_ids.update(connection.exec_driver_sql(statement, tuple(chain.from_iterable(batch))).all())
    return new_ids


def _converted(rows: Sequence[dict], columns: list[str], converters: list) -> list[tuple]:
    """The rows' values in column order, each through its column's conversion.
    A column holds few distinct values (the days of a statement, the account,
    the time of the import) and a conversion depends on the value alone, so
    each distinct value of a column is converted once."""
    converted = []
    for name, convert in zip(columns, converters):
        values = [row[name] for row in rows]
        if convert is None:
            converted.append(values)
            continue
        done: dict = {}
        converted.append([done[value] if value in done else done.setdefault(value, convert(value))
                          for value in values])
    return list(zip(*converted))


def _converters(connection: Connection, columns: list[str]) -> list:
    """The column types' own conversions for this database, as an INSERT applies them."""
    table = Transaction.__table__
    return [table.c[name].type.dialect_impl(connection.dialect).bind_processor(connection.dialect)
            for name in columns]


def _copy(connection: Connection, rows: Sequence[dict]) -> None:
    table = Transaction.__table__
    columns = list(rows[0])
    values = _converted(rows, columns, _converters(connection, columns))  # amounts to cents, times to naive UTC
    statement = f"COPY {table.name} ({', '.join(columns)}) FROM STDIN"
    driver_connection = connection.connection.driver_connection
    try:
        with driver_connection.cursor() as cursor, cursor.copy(statement) as copy:
            for row in values:
                copy.write_row(row)
    except driver_connection.Error as exc:
        # as SQLAlchemy reports a failed INSERT, so callers tell a concurrent import
        # (IntegrityError) from other failures the same way on every database
        raise DBAPIError.instance(statement, None, exc, type(driver_connection).Error) from exc


def _ids_by_hash(connection: Connection, account_id: int, digests: list[str]) -> dict[str, int]:
    table = Transaction.__table__
    found: dict[str, int] = {}
    for start in range(0, len(digests), _ID_LOOKUP_CHUNK):
        found.update(connection.execute(select(table.c.dedup_hash, table.c.id).where(
            table.c.account_id == account_id, table.c.dedup_hash.in_(digests[start:start + _ID_LOOKUP_CHUNK]))).all())
    return found
