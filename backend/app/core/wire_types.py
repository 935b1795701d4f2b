"""Input types that take only the form the page sends.

Pydantic's lax mode reads `false` as the number 0, `0` as the flag false and `0`
as the date 1970-01-01; from a user's form those are typing slips, not values.
"""

from __future__ import annotations

import re
from datetime import date, datetime
from typing import Annotated

from pydantic import BeforeValidator, Strict

_ISO_DATE = re.compile(r"\d{4}-\d{2}-\d{2}")


def _iso_date(value: object) -> object:
    if isinstance(value, date) and not isinstance(value, datetime):
        return value
    if isinstance(value, str) and _ISO_DATE.fullmatch(value):
        return value  # pydantic then checks that the day exists
    raise ValueError("Datum erwartet (JJJJ-MM-TT)")


IsoDate = Annotated[date, BeforeValidator(_iso_date)]
StrictFlag = Annotated[bool, Strict()]
StrictWhole = Annotated[int, Strict()]
