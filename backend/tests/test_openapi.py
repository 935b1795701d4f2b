"""The printed API description declares the error bodies the service really sends."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

BACKEND = Path(__file__).resolve().parents[1]


@pytest.fixture(scope="module")
def printed_schema() -> dict:
    out = subprocess.run([sys.executable, "-m", "app.openapi"], cwd=BACKEND, capture_output=True, text=True,
                         check=True, timeout=120)
    return json.loads(out.stdout)


def conforms(value, schema: dict, components: dict) -> bool:
    """Enough of JSON Schema for the shapes FastAPI writes: $ref, anyOf, type, properties, items."""
    if "$ref" in schema:
        return conforms(value, components[schema["$ref"].rsplit("/", 1)[1]], components)
    if "anyOf" in schema:
        return any(conforms(value, option, components) for option in schema["anyOf"])
    kind = schema.get("type")
    if kind == "string":
        return isinstance(value, str)
    if kind == "integer":
        return isinstance(value, int) and not isinstance(value, bool)
    if kind == "array":
        return isinstance(value, list) and all(conforms(v, schema.get("items", {}), components) for v in value)
    if kind == "object":
        return (isinstance(value, dict) and all(key in value for key in schema.get("required", []))
                and all(conforms(value[k], sub, components) for k, sub in schema.get("properties", {}).items()
                        if k in value))
    return True


def test_every_operation_declares_the_error_body_and_every_reference_resolves(printed_schema):
    components = printed_schema["components"]["schemas"]
    assert "HTTPValidationError" not in components
    text = json.dumps(printed_schema)
    for name in {part.split('"')[0] for part in text.split('"$ref": "#/components/schemas/')[1:]}:
        assert name in components, name
    operations = [op for item in printed_schema["paths"].values() for op in item.values()]
    assert len(operations) > 20
    error_ref = {"$ref": "#/components/schemas/ErrorResponse"}
    for operation in operations:
        responses = operation["responses"]
        assert responses["default"]["content"]["application/json"]["schema"] == error_ref
        if "422" in responses:
            assert responses["422"]["content"]["application/json"]["schema"] == error_ref


def test_real_error_bodies_match_the_printed_schema(printed_schema, logged_in):
    components = printed_schema["components"]["schemas"]
    error_schema = printed_schema["paths"]["/api/categories"]["post"]["responses"]["422"]["content"][
        "application/json"]["schema"]
    as_list = logged_in.post("/api/categories", json={"name": 5})
    as_text = logged_in.get("/api/transactions/99999999999999999999999/detail")
    not_found = logged_in.get("/api/transactions/999/detail")
    assert (as_list.status_code, as_text.status_code, not_found.status_code) == (422, 422, 404)
    assert isinstance(as_list.json()["detail"], list) and isinstance(as_text.json()["detail"], str)
    for response in (as_list, as_text, not_found):
        assert conforms(response.json(), error_schema, components), response.json()
    # the old description (a list only) would not have admitted the German text
    assert not conforms(as_text.json(), {"type": "object", "properties": {"detail": {"type": "array"}}}, components)
