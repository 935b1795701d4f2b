"""Growing waits after failed PIN attempts, stored in the database.

The first few mistakes cost nothing; after that every further failure doubles
the wait (5 s, 10 s, 20 s … up to 15 minutes). A correct PIN resets the count.
Requests are refused while the wait runs; nothing sleeps inside a request.
"""

from __future__ import annotations

import math
from datetime import datetime, timedelta

from sqlalchemy.orm import Session

from app.auth.models import SINGLE_ROW_ID, LoginThrottle
from app.core.clock import as_utc
from app.core.errors import ApiError

FREE_ATTEMPTS = 3
BASE_DELAY_SECONDS = 5
MAX_DELAY_SECONDS = 15 * 60


def delay_after(failed_attempts: int) -> int:
    if failed_attempts < FREE_ATTEMPTS:
        return 0
    return min(BASE_DELAY_SECONDS * 2 ** (failed_attempts - FREE_ATTEMPTS), MAX_DELAY_SECONDS)


def _row(db: Session) -> LoginThrottle:
    row = db.get(LoginThrottle, SINGLE_ROW_ID)
    if row is None:
        row = LoginThrottle(id=SINGLE_ROW_ID, failed_attempts=0, locked_until=None)
        db.add(row)
    return row


def ensure_attempt_allowed(db: Session, now: datetime) -> None:
    row = db.get(LoginThrottle, SINGLE_ROW_ID)
    if row is None or row.locked_until is None:
        return
    remaining = (as_utc(row.locked_until) - now).total_seconds()
    if remaining > 0:
        seconds = math.ceil(remaining)
        raise ApiError(429, f"Zu viele Fehlversuche – bitte noch {seconds} Sekunden warten",
                       headers={"Retry-After": str(seconds)})


def record_failure(db: Session, now: datetime) -> int:
    """Counts a failed attempt and commits; answers the seconds until the next try."""
    row = _row(db)
    row.failed_attempts += 1
    delay = delay_after(row.failed_attempts)
    row.locked_until = now + timedelta(seconds=delay) if delay else None
    db.commit()
    return delay


def record_success(db: Session) -> None:
    row = db.get(LoginThrottle, SINGLE_ROW_ID)
    if row is not None and (row.failed_attempts or row.locked_until):
        row.failed_attempts = 0
        row.locked_until = None


def wrong_pin_error(message: str, delay: int) -> ApiError:
    if delay:
        return ApiError(401, f"{message} – nächster Versuch in {delay} Sekunden möglich")
    return ApiError(401, message)
