"""The floor for the backend's start: a FastAPI app with one health route, run
by the same uvicorn from the same venv."""

from fastapi import FastAPI

app = FastAPI()


@app.get("/api/health")
def health() -> dict:
    return {"status": "ok"}
