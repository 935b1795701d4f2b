"""The service's API description, with the error bodies it really sends.

FastAPI describes a 422 as its own validation list; this service answers every
failure with `ErrorResponse` (a German text, or a list of issues with German
messages). `python -m app.openapi` prints the description as JSON.
"""

from __future__ import annotations

from collections.abc import Callable

from fastapi import FastAPI

from app.core.errors import ErrorResponse, ValidationIssue

_REF = "#/components/schemas/{model}"
_ERROR_CONTENT = {"application/json": {"schema": {"$ref": _REF.format(model="ErrorResponse")}}}
_HTTP_METHODS = {"get", "put", "post", "delete", "options", "head", "patch", "trace"}


def with_error_schema(schema: dict) -> dict:
    """Replaces FastAPI's validation error models by ErrorResponse and declares it
    for the 422 and for every other failure (`default`) of each operation."""
    components = schema.setdefault("components", {}).setdefault("schemas", {})
    for name in ("HTTPValidationError", "ValidationError"):
        components.pop(name, None)
    for model in (ValidationIssue, ErrorResponse):
        components[model.__name__] = model.model_json_schema(ref_template=_REF)
    components["ErrorResponse"].pop("$defs", None)
    for path_item in schema.get("paths", {}).values():
        for method, operation in path_item.items():
            if method not in _HTTP_METHODS:
                continue
            responses = operation.setdefault("responses", {})
            if "422" in responses:
                responses["422"] = {"description": "Ungültige Eingabe", "content": _ERROR_CONTENT}
            responses["default"] = {"description": "Fehler mit deutscher Meldung", "content": _ERROR_CONTENT}
    return schema


def install_openapi(app: FastAPI, load_routes: Callable[[], None] = lambda: None) -> None:
    """Makes app.openapi() answer the description with the real error bodies;
    `load_routes` first includes whatever routes are made on demand."""

    def build() -> dict:
        if app.openapi_schema is None:
            from fastapi.openapi.utils import get_openapi  # only the description needs it, not the start

            load_routes()
            app.openapi_schema = with_error_schema(
                get_openapi(title=app.title, version=app.version, routes=app.routes))
        return app.openapi_schema

    app.openapi = build
