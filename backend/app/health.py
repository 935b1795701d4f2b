"""GET /api/health: the service is up and serves requests."""

from fastapi import APIRouter

from app.auth.deps import public

router = APIRouter()


@router.get("/health")
@public
def health() -> dict[str, str]:
    return {"status": "ok"}
