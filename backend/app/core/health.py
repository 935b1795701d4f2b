from fastapi import APIRouter

from app.auth.deps import public

router = APIRouter()


@router.get("/health")
@public
def health() -> dict[str, str]:
    return {"status": "ok"}
