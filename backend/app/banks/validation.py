"""Checks of bank connection fields, each refusal with a German message."""

from __future__ import annotations

import re
from urllib.parse import urlsplit

from app.core.errors import ApiError
from app.core.loopback import is_loopback_host

KINDS = ("fints", "paypal")
CONNECTOR_KINDS = ("python", "php")
SYNC_INTERVALS = (0, 60, 240, 720, 1440)
_BLZ = re.compile(r"\d{8}")
_TAN_CODE = re.compile(r"\d{1,6}")


def _invalid(message: str) -> ApiError:
    return ApiError(422, message)


def blank_to_none(value: str | None) -> str | None:
    if value is None:
        return None
    value = value.strip()
    return value or None


def check_name(name: str | None) -> str:
    name = blank_to_none(name)
    if name is None:
        raise _invalid("Name des Bank-Zugangs fehlt")
    if len(name) > 100:
        raise _invalid("Name des Bank-Zugangs ist zu lang (höchstens 100 Zeichen)")
    return name


def check_kind(kind: str | None) -> str:
    if kind not in KINDS:
        raise _invalid("Art des Bank-Zugangs muss „fints“ oder „paypal“ sein")
    return kind


def check_blz(blz: str | None) -> str | None:
    blz = blank_to_none(blz)
    if blz is not None and not _BLZ.fullmatch(blz):
        raise _invalid("BLZ muss aus genau 8 Ziffern bestehen")
    return blz


def check_url(url: str | None) -> str | None:
    url = blank_to_none(url)
    if url is None:
        return None
    parts = urlsplit(url)
    # plain http only to this machine: the local test bank and PayPal fake
    secure = parts.scheme == "https" or (parts.scheme == "http" and is_loopback_host(parts.hostname))
    if not secure or not parts.hostname:
        raise _invalid("Server-URL muss mit https:// beginnen")
    if parts.username or parts.password:
        # a password in the URL would be stored and listed in clear
        raise _invalid("Server-URL darf keine Zugangsdaten enthalten – bitte Anmeldename und PIN eintragen")
    if len(url) > 500:
        raise _invalid("Server-URL ist zu lang")
    return url


def check_login(login: str | None) -> str | None:
    login = blank_to_none(login)
    if login is not None and len(login) > 200:
        raise _invalid("Anmeldename ist zu lang")
    return login


def check_tan_method(code: str | None) -> str | None:
    code = blank_to_none(code)
    if code is not None and not _TAN_CODE.fullmatch(code):
        raise _invalid("TAN-Verfahren muss ein Zahlencode sein (z.B. 942)")
    return code


def check_connector_kind(kind: str | None) -> str:
    kind = blank_to_none(kind) or "python"
    if kind not in CONNECTOR_KINDS:
        raise _invalid("FinTS-Stack muss „python“ oder „php“ sein")
    return kind


def check_interval(minutes: int | None) -> int | None:
    if minutes is not None and minutes not in SYNC_INTERVALS:
        raise _invalid("Sync-Intervall muss 0, 60, 240, 720 oder 1440 Minuten sein")
    return minutes


def check_secret(secret: str | None) -> str | None:
    if secret is None or not secret.strip():
        return None
    if len(secret) > 500:
        raise _invalid("PIN ist zu lang")
    return secret
