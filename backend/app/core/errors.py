"""Errors as values for the user: every failed request answers JSON with a German `detail`."""

from __future__ import annotations

import logging
from http import HTTPStatus

from fastapi import FastAPI, Request
from fastapi.exceptions import RequestValidationError
from fastapi.responses import JSONResponse
from pydantic import BaseModel
from sqlalchemy.exc import DBAPIError
from starlette.exceptions import HTTPException as StarletteHTTPException

from app.core.allowed_methods import allowed_methods
from app.core.json_error import error_response

log = logging.getLogger("zentavo.errors")


class ApiError(Exception):
    """Raised by services; becomes a response with this status and German detail."""

    def __init__(self, status_code: int, detail: str, headers: dict[str, str] | None = None):
        super().__init__(detail)
        self.status_code = status_code
        self.detail = detail
        self.headers = headers


class ValidationIssue(BaseModel):
    """One faulty input: where it sits (body, query, path and the field names) and a German message."""

    loc: list[str | int]
    msg: str
    type: str


class ErrorResponse(BaseModel):
    """The body of every failed request: a German message, or one issue per faulty input (422)."""

    detail: str | list[ValidationIssue]


# Framework answers that carry an English default text get a German one.
_GERMAN_DEFAULTS = {
    400: "Ungültige Anfrage",
    401: "Nicht angemeldet",
    403: "Zugriff verweigert",
    404: "Nicht gefunden",
    405: "Methode nicht erlaubt",
    413: "Anfrage zu groß",
    415: "Nicht unterstützter Inhaltstyp",
}


async def _api_error(_request: Request, exc: ApiError) -> JSONResponse:
    return error_response(exc.status_code, exc.detail, exc.headers)


def _is_english_default(status_code: int, detail: str) -> bool:
    try:
        phrase = HTTPStatus(status_code).phrase
    except ValueError:
        phrase = None
    return detail in (phrase, "Content Too Large")


def method_not_allowed(allowed: list[str]) -> ApiError:
    return ApiError(405, _GERMAN_DEFAULTS[405], {"Allow": ", ".join(allowed)})


async def _http_error(request: Request, exc: StarletteHTTPException) -> JSONResponse:
    detail = exc.detail
    if isinstance(detail, str) and exc.status_code in _GERMAN_DEFAULTS and _is_english_default(exc.status_code, detail):
        detail = _GERMAN_DEFAULTS[exc.status_code]
    headers = getattr(exc, "headers", None)
    if exc.status_code == 405 and request.url.path.startswith("/api/"):
        # The router names only the methods of the first route whose path matches, and
        # that may be the web page's catch-all (POST /api/unknown).
        allowed = allowed_methods(request.app, request.url.path)
        if not allowed:
            return error_response(404, _GERMAN_DEFAULTS[404])
        headers = {**(headers or {}), "Allow": ", ".join(allowed)}
    return error_response(exc.status_code, detail, headers)


INVALID_TEXT = "Text enthält ungültige Zeichen"

# German texts for pydantic's validation error types; {name}s come from the error's ctx.
_VALIDATION_TEXTS = {
    "missing": "Pflichtfeld fehlt",
    "json_invalid": "Ungültiges JSON",
    "json_type": "JSON erwartet",
    "model_attributes_type": "Objekt erwartet",
    "model_type": "Objekt erwartet",
    "dict_type": "Objekt erwartet",
    "list_type": "Liste erwartet",
    "string_type": "Text erwartet",
    "string_unicode": INVALID_TEXT,
    "int_type": "Ganze Zahl erwartet",
    "int_parsing": "Ganze Zahl erwartet",
    "int_from_float": "Ganze Zahl erwartet",
    "float_type": "Zahl erwartet",
    "float_parsing": "Zahl erwartet",
    "decimal_type": "Zahl erwartet",
    "decimal_parsing": "Zahl erwartet",
    "bool_type": "Wahrheitswert erwartet",
    "bool_parsing": "Wahrheitswert erwartet",
    "date_type": "Datum erwartet (JJJJ-MM-TT)",
    "date_parsing": "Datum erwartet (JJJJ-MM-TT)",
    "date_from_datetime_parsing": "Datum erwartet (JJJJ-MM-TT)",
    "time_type": "Uhrzeit erwartet (HH:MM)",
    "time_parsing": "Uhrzeit erwartet (HH:MM)",
    "string_too_short": "Text zu kurz (mindestens {min_length} Zeichen)",
    "string_too_long": "Text zu lang (höchstens {max_length} Zeichen)",
    "too_long": "Zu viele Einträge (höchstens {max_length})",
    "too_short": "Zu wenige Einträge (mindestens {min_length})",
    "greater_than": "Wert muss größer als {gt} sein",
    "greater_than_equal": "Wert muss mindestens {ge} sein",
    "less_than": "Wert muss kleiner als {lt} sein",
    "less_than_equal": "Wert darf höchstens {le} sein",
    "literal_error": "Ungültiger Wert, erlaubt: {expected}",
    "enum": "Ungültiger Wert, erlaubt: {expected}",
    "extra_forbidden": "Unbekanntes Feld",
    "finite_number": "Zahl erwartet",
}


def german_validation_message(error: dict) -> str:
    kind = error.get("type", "")
    if kind == "value_error":
        # Our validators raise ValueError with a German text; pydantic prefixes it.
        return str(error.get("msg", "")).removeprefix("Value error, ")
    template = _VALIDATION_TEXTS.get(kind)
    if template is None:
        return str(error.get("msg", "Ungültiger Wert"))
    ctx = dict(error.get("ctx") or {})
    if isinstance(ctx.get("expected"), str):  # pydantic lists the choices as "'a', 'b' or 'c'"
        ctx["expected"] = ctx["expected"].replace("' or '", "' oder '")
    try:
        return template.format(**ctx)
    except (KeyError, IndexError):
        return template.split(" {")[0]


async def _validation_error(_request: Request, exc: RequestValidationError) -> JSONResponse:
    detail = [{"loc": list(err.get("loc", [])), "msg": german_validation_message(err), "type": err.get("type")}
              for err in exc.errors()]
    return error_response(422, detail)


async def _number_out_of_range(request: Request, _exc: OverflowError) -> JSONResponse:
    # An id or count beyond what the database holds (SQLite: 64-bit integers)
    # cannot name anything stored; it is bad input, not a fault of the service.
    log.warning("number out of range on %s %s", request.method, request.url.path)
    return error_response(422, "Zahl außerhalb des gültigen Bereichs")


async def _text_not_encodable(request: Request, _exc: UnicodeEncodeError) -> JSONResponse:
    # JSON may carry lone UTF-16 surrogates ("\ud800"), which no UTF-8 store takes
    log.warning("text with invalid characters on %s %s", request.method, request.url.path)
    return error_response(422, INVALID_TEXT)


DATABASE_BUSY = "Die Datenbank ist gerade beschäftigt — bitte gleich noch einmal."
RETRY_AFTER_SECONDS = 2
# PostgreSQL: lock_not_available (lock_timeout), serialization_failure, deadlock_detected
_PG_BUSY_STATES = {"55P03", "40001", "40P01"}
_SQLITE_BUSY, _SQLITE_LOCKED = 5, 6
_PG_NUMBER_OUT_OF_RANGE = "22003"


def database_busy(exc: DBAPIError) -> bool:
    """Whether the database refused because another writer held it longer than
    the bounded wait (SQLite's busy timeout, PostgreSQL's lock timeout)."""
    code = getattr(exc.orig, "sqlite_errorcode", None)
    if code is not None:
        return code & 0xFF in (_SQLITE_BUSY, _SQLITE_LOCKED)
    return getattr(exc.orig, "sqlstate", None) in _PG_BUSY_STATES


async def _database_error(request: Request, exc: DBAPIError) -> JSONResponse:
    # A busy database is a moment, not a fault: the request changed nothing
    # (its transaction is rolled back) and can be sent again.
    if database_busy(exc):
        log.warning("database busy on %s %s, answered 503", request.method, request.url.path)
        return error_response(503, DATABASE_BUSY, {"Retry-After": str(RETRY_AFTER_SECONDS)})
    if getattr(exc.orig, "sqlstate", None) == _PG_NUMBER_OUT_OF_RANGE:
        return await _number_out_of_range(request, exc)  # what SQLite's driver raises as OverflowError
    return await _unexpected_error(request, exc)


async def _unexpected_error(request: Request, exc: Exception) -> JSONResponse:
    log.exception("unhandled error on %s %s", request.method, request.url.path)
    return error_response(500, "Interner Fehler im Backend")


def install_error_handlers(app: FastAPI) -> None:
    app.add_exception_handler(ApiError, _api_error)
    app.add_exception_handler(StarletteHTTPException, _http_error)
    app.add_exception_handler(RequestValidationError, _validation_error)
    app.add_exception_handler(OverflowError, _number_out_of_range)
    app.add_exception_handler(UnicodeEncodeError, _text_not_encodable)
    app.add_exception_handler(DBAPIError, _database_error)
    app.add_exception_handler(Exception, _unexpected_error)
