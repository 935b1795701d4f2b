"""Layers point down: `core` imports no domain, and no two packages of the service
import each other (at module level or inside a function). Read from the source
with `ast`, so nothing is imported to check it."""

from __future__ import annotations

import ast
import sys
from collections import defaultdict
from pathlib import Path

APP_DIR = Path(__file__).resolve().parents[1] / "app"

def unit_of(module: str) -> str | None:
    """`app.banks.service` → `banks`; None outside the service's package."""
    parts = module.split(".")
    return parts[1] if parts[0] == "app" and len(parts) > 1 else None


def imported_modules(node: ast.AST) -> list[str]:
    if isinstance(node, ast.Import):
        return [alias.name for alias in node.names]
    if isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
        if node.module == "app":  # `from app import health`
            return [f"app.{alias.name}" for alias in node.names]
        return [node.module]
    return []


def import_graph() -> dict[str, dict[str, list[str]]]:
    """unit → imported unit → the places (file:line) that import it."""
    graph: dict[str, dict[str, list[str]]] = defaultdict(lambda: defaultdict(list))
    for path in sorted(APP_DIR.rglob("*.py")):
        source = path.relative_to(APP_DIR)
        unit = source.with_suffix("").parts[0]
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            for module in imported_modules(node):
                target = unit_of(module)
                if target is not None and target != unit:
                    graph[unit][target].append(f"{source}:{node.lineno}")
    return graph


def test_core_imports_no_domain():
    assert dict(import_graph()["core"]) == {}


def test_no_two_packages_import_each_other():
    graph = import_graph()
    cycles = {}
    for unit, targets in graph.items():
        for target, places in targets.items():
            if unit < target and unit in graph.get(target, {}):
                cycles[f"{unit} <-> {target}"] = places + graph[target][unit]
    assert cycles == {}


def test_the_scan_sees_imports_inside_functions(tmp_path, monkeypatch):
    (tmp_path / "core").mkdir()
    (tmp_path / "core" / "late.py").write_text("def f():\n    from app.banks.models import BankConnection\n")
    monkeypatch.setattr(sys.modules[__name__], "APP_DIR", tmp_path)
    assert dict(import_graph()["core"]) == {"banks": ["core/late.py:2"]}
