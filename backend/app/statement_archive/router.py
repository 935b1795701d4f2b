"""HTTP endpoints of the statement archive under /api/statements."""

from __future__ import annotations

from urllib.parse import quote

from fastapi import APIRouter, Depends
from fastapi.responses import Response
from sqlalchemy.orm import Session

from app.core.db import get_db
from app.statement_archive import service
from app.statement_archive.schemas import ArchivedStatementOut

router = APIRouter(prefix="/statements", tags=["statements"])


@router.get("", response_model=list[ArchivedStatementOut])
def list_statements(account_id: int | None = None, year: int | None = None,
                    db: Session = Depends(get_db)) -> list[ArchivedStatementOut]:
    return service.list_statements(db, account_id, year)


@router.get("/{statement_id}/file", response_class=Response)
def statement_file(statement_id: int, inline: bool = False, db: Session = Depends(get_db)) -> Response:
    """The stored file; `inline` shows a PDF in the window's viewer instead of saving it."""
    stored = service.stored_file(db, statement_id)
    disposition = "inline" if inline and stored.media_type == "application/pdf" else "attachment"
    ascii_name = stored.filename.encode("ascii", "replace").decode().replace('"', "")
    return Response(stored.content, media_type=stored.media_type, headers={
        "Content-Disposition": f"{disposition}; filename=\"{ascii_name}\"; filename*=UTF-8''{quote(stored.filename)}",
        # a stored file is shown as what it is, never sniffed into something that runs
        "X-Content-Type-Options": "nosniff"})
