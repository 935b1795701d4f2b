"""Every German text the service writes for the user (messages, protocol lines, hints) uses real umlauts
and addresses the user as "Sie". Scans the string literals of the app package; docstrings and log calls
are for developers and left out, and so is any text that is not German (wire names, SQL, English errors)."""

import ast
import re
from pathlib import Path

import pytest

APP = Path(__file__).resolve().parents[1] / "app"

# a text counts as German when it holds one of these words
GERMAN = re.compile(r"\b(der|die|das|nicht|ist|und|bitte|mit|für|von|kein|keine|wird|wurde|muss)\b", re.IGNORECASE)
# "ae", "oe", "ue" standing in for an umlaut; "ue" after a, e or q is a real spelling (bauen, neue, Quelle)
TRANSLITERATED = re.compile(r"\b\w*(?:ae|oe|(?<![aeqAEQ])ue)\w*\b")
REAL_WORDS = {"aktuell", "aktuelle", "manuell", "eventuell", "individuell", "zuerst", "Israel", "Michael"}
INFORMAL = re.compile(r"\b(du|Du|dich|dir|Dir|dein\w*|Dein\w*|hast|kannst|musst|bist|siehst|wirst|willst)\b")

LOG_METHODS = {"debug", "info", "warning", "error", "exception", "critical"}


def _user_texts(path: Path):
    tree = ast.parse(path.read_text(encoding="utf-8"))
    skip: set[int] = set()
    for node in ast.walk(tree):
        body = getattr(node, "body", None)
        if isinstance(body, list) and body and isinstance(body[0], ast.Expr) \
                and isinstance(body[0].value, ast.Constant):
            skip.add(id(body[0].value))
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr in LOG_METHODS:
            skip.update(id(inner) for inner in ast.walk(node))
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and isinstance(node.value, str) and id(node) not in skip \
                and GERMAN.search(node.value):
            yield node.lineno, node.value


def _faults(text: str) -> list[str]:
    faults = [f"Umschrift „{word}“" for word in TRANSLITERATED.findall(text) if word not in REAL_WORDS]
    faults += [f"Du-Form „{word}“" for word in INFORMAL.findall(text)]
    return faults


@pytest.mark.parametrize("text, faults", [
    ("Die Pruefung ist nicht moeglich", ["Umschrift „Pruefung“", "Umschrift „moeglich“"]),
    ("Bitte deine PIN prüfen, du kannst es erneut versuchen",
     ["Du-Form „deine“", "Du-Form „du“", "Du-Form „kannst“"]),
    ("Die neue Steuer ist aktuell, bitte zuerst die Quelle und Dauer prüfen", []),
])
def test_the_scan_tells_faults_from_real_words(text, faults):
    assert _faults(text) == faults


def test_service_texts_use_umlauts_and_address_the_user_formally():
    found = [f"{path.relative_to(APP)}:{line}: {fault} in {text!r}"
             for path in sorted(APP.rglob("*.py"))
             for line, text in _user_texts(path)
             for fault in _faults(text)]
    assert found == []
