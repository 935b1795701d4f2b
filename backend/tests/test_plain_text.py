"""Control characters: cleaned from bank texts, refused in the names a user gives."""

import pytest

from app.core.plain_text import clean_bank_text


@pytest.mark.parametrize("text, cleaned", [
    (None, None), ("", ""), ("Miete Mai", "Miete Mai"),
    ("Zeile 1\nZeile 2", "Zeile 1\nZeile 2"), ("Zeile 1\r\nZeile 2\rZeile 3", "Zeile 1\nZeile 2\nZeile 3"),
    ("A\tB", "A B"), ("\x01\x02Rechnung\x7f", "Rechnung"), ("\x1b[31mrot\x1b[0m", "[31mrot[0m"),
    ("Glocke\x07\x85\x9f", "Glocke"), ("Müller € – 東京", "Müller € – 東京"),
])
def test_bank_text_loses_control_characters_but_keeps_line_breaks(text, cleaned):
    assert clean_bank_text(text) == cleaned


TEMPLATE = {"name": "Telekom", "recipient_name": "Telekom Deutschland GmbH",
            "recipient_iban": "DE89 3704 0044 0532 0130 00"}


def test_names_refuse_tabs_line_breaks_and_control_characters(logged_in):
    for bad in ["Miete\tBüro", "Miete\nBüro", "Miete\r\nBüro", "Miete\x1b[31m", "Miete\x7f"]:
        refused(logged_in, bad)
    # blanks and line breaks around a name are trimmed, as before
    assert logged_in.post("/api/categories", json={"name": " Büro\n", "direction": "out",
                                                   "scope": "both"}).json()["name"] == "Büro"


def refused(logged_in, bad):
    category = logged_in.post("/api/categories", json={"name": bad, "direction": "out", "scope": "both"})
    assert category.status_code == 422
    assert category.json()["detail"] == ("Name der Kategorie darf keine Tabulatoren, Zeilenumbrüche "
                                         "oder Steuerzeichen enthalten")
    rule = logged_in.post("/api/rules/test", json={"pattern": bad})
    assert rule.status_code == 422
    assert rule.json()["detail"][0]["msg"].endswith(
        "Das Muster darf keine Tabulatoren, Zeilenumbrüche oder Steuerzeichen enthalten")
    for field, label in (("name", "Bezeichnung"), ("recipient_name", "Empfänger-Name")):
        template = logged_in.post("/api/transfer/templates", json=TEMPLATE | {field: bad})
        assert template.status_code == 422
        assert template.json()["detail"] == (f"{label} darf keine Tabulatoren, Zeilenumbrüche "
                                             "oder Steuerzeichen enthalten")
