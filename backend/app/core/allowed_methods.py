"""Which methods the API serves at a path, for the `Allow` header of a 405.

The router answers a path it knows with the wrong method from the first route
whose path matches, so its `Allow` names only that route's methods (GET of
`/banks`, not POST), and a path whose only routes take other methods falls
through to the web page's catch-all. The full answer comes from the API's own
description: every operation of every path template that matches.
"""

from __future__ import annotations

import re

from fastapi import FastAPI
from starlette.routing import compile_path

_ORDER = ("GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS")


def _path_table(app: FastAPI) -> list[tuple[re.Pattern[str], frozenset[str]]]:
    table = getattr(app.state, "allowed_methods_table", None)
    if table is None:
        table = [(compile_path(path)[0], frozenset(method.upper() for method in operations))
                 for path, operations in app.openapi().get("paths", {}).items()]
        app.state.allowed_methods_table = table
    return table


def allowed_methods(app: FastAPI, path: str) -> list[str]:
    """The methods of every API operation whose path template matches, in the usual order."""
    found = set().union(*(methods for pattern, methods in _path_table(app) if pattern.match(path)))
    return [method for method in _ORDER if method in found]
