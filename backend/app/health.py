"""GET /api/health: the service takes requests. While it starts, and after a failed
start, the start gate in front of it answers instead (app/service_gate.py)."""

from fastapi import APIRouter

from app.auth.deps import public

router = APIRouter()


@router.get("/health")
@public
def health() -> dict[str, str]:
    return {"status": "ok"}
