"""Backups made for download wait here, in memory, until the page fetches them with
a plain download link (so the desktop host saves them like every other file).
Each is handed out once, to the session that made it, within a few minutes."""

from __future__ import annotations

import secrets
import threading
from dataclasses import dataclass
from datetime import datetime, timedelta

_VALID_FOR = timedelta(minutes=5)


@dataclass
class _Waiting:
    blob: bytes
    filename: str
    owner: object  # the UserSession that made it
    expires_at: datetime


class PendingDownloads:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._waiting: dict[str, _Waiting] = {}

    def put(self, blob: bytes, filename: str, owner: object, now: datetime) -> str:
        token = secrets.token_urlsafe(24)
        with self._lock:
            self._drop_expired(now)
            self._waiting[token] = _Waiting(blob, filename, owner, now + _VALID_FOR)
        return token

    def take(self, token: str, owner: object, now: datetime) -> tuple[bytes, str] | None:
        with self._lock:
            self._drop_expired(now)
            waiting = self._waiting.get(token)
            if waiting is None or waiting.owner is not owner:
                return None
            del self._waiting[token]
            return waiting.blob, waiting.filename

    def clear(self) -> None:
        with self._lock:
            self._waiting.clear()

    def _drop_expired(self, now: datetime) -> None:
        for token in [t for t, w in self._waiting.items() if w.expires_at <= now]:
            del self._waiting[token]
