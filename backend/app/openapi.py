"""`python -m app.openapi` prints the service's API description as JSON (the
page's types are generated from it; see app/core/openapi_schema.py)."""

from __future__ import annotations

import json
import sys


def main() -> None:
    from app.service_app import create_app

    json.dump(create_app().openapi(), sys.stdout, ensure_ascii=False, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
