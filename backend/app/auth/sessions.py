"""Logged-in sessions, held in memory only together with their secrets key.

A session is found by the hash of its cookie token. It ends on logout, after the
configured idle time, or when the PIN changes; its key is overwritten then
(best effort: Python may hold copies made while the key was in use).
"""

from __future__ import annotations

import hashlib
import secrets
import threading
from dataclasses import dataclass, field
from datetime import datetime, timedelta


def token_hash(token: str) -> str:
    return hashlib.sha256(token.encode()).hexdigest()


@dataclass
class UserSession:
    readonly: bool
    created_at: datetime
    last_seen: datetime
    _key: bytearray | None = field(default=None, repr=False)

    @property
    def key(self) -> bytes | None:
        """The key for stored secrets; None for read-only sessions."""
        return None if self._key is None else bytes(self._key)

    def has_key(self) -> bool:
        """Whether the key still lives (bank work started by this session may go on)."""
        return self._key is not None

    def wipe(self) -> None:
        if self._key is not None:
            self._key[:] = bytes(len(self._key))
            self._key = None


class SessionStore:
    def __init__(self, idle_timeout: timedelta):
        self.idle_timeout = idle_timeout
        self._sessions: dict[str, UserSession] = {}
        self._lock = threading.Lock()

    def open(self, key: bytes | None, readonly: bool, now: datetime) -> tuple[str, UserSession]:
        """Starts a session; answers the cookie token and the session."""
        token = secrets.token_urlsafe(32)
        session = UserSession(readonly=readonly, created_at=now, last_seen=now,
                              _key=None if readonly or key is None else bytearray(key))
        with self._lock:
            self._end_idle(now)
            self._sessions[token_hash(token)] = session
        return token, session

    def lookup(self, token: str, now: datetime) -> tuple[UserSession | None, bool]:
        """Answers (session, expired). A live session's idle timer restarts."""
        digest = token_hash(token)
        with self._lock:
            session = self._sessions.get(digest)
            self._end_idle(now)
            if session is None:
                return None, False
            if digest not in self._sessions:
                return None, True
            session.last_seen = now
            return session, False

    def _end_idle(self, now: datetime) -> None:
        """Drops every idle session with its key, not only the one asked for (lock held)."""
        idle = [d for d, s in self._sessions.items() if now - s.last_seen > self.idle_timeout]
        for digest in idle:
            self._sessions.pop(digest).wipe()

    def close(self, token: str) -> None:
        with self._lock:
            session = self._sessions.pop(token_hash(token), None)
        if session:
            session.wipe()

    def close_readonly(self) -> None:
        with self._lock:
            ended = [digest for digest, s in self._sessions.items() if s.readonly]
            for digest in ended:
                self._sessions.pop(digest).wipe()

    def close_all(self) -> None:
        with self._lock:
            sessions, self._sessions = list(self._sessions.values()), {}
        for session in sessions:
            session.wipe()

    def live_sessions(self) -> list[UserSession]:
        with self._lock:
            return list(self._sessions.values())
