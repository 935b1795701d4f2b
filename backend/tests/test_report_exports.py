"""The DATEV booking batch and the PDF reports, on the data set of test_reports."""

import csv
import io
import re
import subprocess
from datetime import date

import pytest

from app.core.cell_text import safe_cell
from test_banks import seed_transaction
from test_reports import data  # noqa: F401 (fixture)


def datev(client, **params):
    response = client.get("/api/export/datev", params=params)
    assert response.status_code == 200, response.text
    return response


def test_datev_batch_header_and_lines(logged_in, db, data):  # noqa: F811
    giro = data["giro"]
    assert logged_in.patch(f"/api/accounts/{giro.id}", json={"datev_account": "1210"}).json()["datev_account"] == "1210"
    seed_transaction(db, giro.id, date(2026, 1, 5), "-1234.56", counterparty='Müller & Söhne "Büro"',
                     purpose="Rechnung\n4711 Ärger € łódź → " + "x" * 60, category_id=data["categories"]["Bürobedarf"])
    response = datev(logged_in, year=2026, scope="both")
    assert response.headers["content-disposition"] == 'attachment; filename="EXTF_DATEV-Buchungsstapel-2026.csv"'
    assert response.headers["content-type"] == "text/csv; charset=windows-1252"
    # 4 without category (Telekom, Amazon, the two at the period's edge); 3 in private
    # categories without SKR03 account (Supermarkt, Gehalt, Depotbank)
    assert (response.headers["x-datev-exported"], response.headers["x-datev-uncategorised"],
            response.headers["x-datev-without-account"]) == ("6", "4", "3")
    assert response.headers["x-datev-note"] == ("4 nicht kontierte Buchungen und 3 Buchungen ohne SKR03-Konto "
                                               "der Kategorie nicht im Export enthalten.")
    # the page asks for the same counts beside the download
    assert logged_in.get("/api/export/datev/summary", params={"year": 2026, "scope": "both"}).json() == {
        "year": 2026, "exported": 6, "uncategorised": 4, "without_account": 3}
    assert logged_in.get("/api/export/datev/summary", params={"year": 2026, "scope": "business"}).json()[
        "without_account"] == 0

    raw = response.content
    assert raw.endswith(b"\r\n") and b"\xfc" in raw  # ü in Windows-1252, no UTF-8
    lines = raw.decode("cp1252").split("\r\n")[:-1]
    header = lines[0].split(";")
    assert len(header) == 31
    assert header[:5] == ['"EXTF"', "700", "21", '"Buchungsstapel"', "13"]
    assert len(header[5]) == 17 and header[5].startswith("202606301")  # created, to the millisecond (local time)
    assert header[6:] == ["", '"RE"', '""', '""', "1001", "1", "20260101", "4", "20260101", "20261231",
                          '"Zentavo 2026"', '""', "1", "0", "0", '"EUR"', "", '""', "", "", '"03"', "", "", '""', '""']
    headings = lines[1].split(";")
    assert len(headings) == 125 and '"' not in lines[1]
    assert headings[:3] == ["Umsatz (ohne Soll/Haben-Kz)", "Soll/Haben-Kennzeichen", "WKZ Umsatz"]
    assert (headings[47], headings[48], headings[113], headings[124]) == (
        "Zusatzinformation - Art 1", "Zusatzinformation- Inhalt 1", "Festschreibung", "Abw. Skontokonto")

    rows = list(csv.reader(io.StringIO("\r\n".join(lines[2:])), delimiter=";"))
    assert all(len(row) == 125 for row in rows) and len(rows) == 6
    first = rows[0]  # the earliest booking comes first
    # cut to 60 characters; a letter Windows-1252 lacks falls back to its base letter, else "?"
    text = 'Müller & Söhne "Büro" Rechnung 4711 Ärger € ?ódz ? ' + "x" * 9
    assert first[:14] == ["1234,56", "H", "EUR", "", "", "", "1210", "4930", "", "0501", "", "", "", text]
    assert set(first[14:113]) == {""} and first[113] == "0"
    assert lines[2].startswith('1234,56;"H";"EUR";;;;1210;4930;"";0501;"";;;"Müller & Söhne ""Büro"" Rechnung')
    lines_by_text = {row[13]: row for row in rows}
    assert [lines_by_text["Kunde A"][i] for i in (0, 1, 6, 7, 9)] == ["3000,00", "S", "1210", "8400", "1006"]
    # both legs of the transfer between own accounts go through money in transit (1360)
    assert sorted((row[0], row[1], row[6], row[7]) for row in rows if row[13] == "Ich") == [
        ("500,00", "H", "1210", "1360"), ("500,00", "S", "1200", "1360")]

    business = datev(logged_in, year=2026, scope="business")
    assert (business.headers["x-datev-exported"], business.headers["x-datev-without-account"]) == ("5", "0")
    assert b'"Zentavo 2026 Gesch\xe4ft"' in business.content.split(b"\r\n")[0]
    empty = datev(logged_in, year=2024)
    assert len(empty.content.split(b"\r\n")) == 3 and "x-datev-note" not in empty.headers


@pytest.mark.parametrize("text, cell", [
    ("Müller GmbH", "Müller GmbH"), ("", ""), ("a=b", "a=b"), (" =1+1", " =1+1"),
    ("=1+1", "'=1+1"), ("+49 30 123", "'+49 30 123"), ("-2+3", "'-2+3"), ("@SUM(A1)", "'@SUM(A1)"),
    ("\t=1+1", "'\t=1+1"), ("\r=1+1", "'\r=1+1"), ("'=1+1", "'=1+1"),
])
def test_safe_cell_neutralises_formula_starts(text, cell):
    assert safe_cell(text) == cell


# Names a sender of money can choose; each must reach the file as plain text.
HOSTILE_NAMES = [
    ('=HYPERLINK("http://evil.example/x";"Rechnung")', '\'=HYPERLINK("http://evil.example/x";"Rechnung")'),
    ("+SUM(1+1)*cmd|' /C calc'!A0", "'+SUM(1+1)*cmd|' /C calc'!A0"),
    ("-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"),
    ("@SUM(1+1)", "'@SUM(1+1)"),
    ("\t=1+1", "'=1+1"),  # the tab becomes a blank and leading blanks go
    ("\r\n-1", "'-1"),
    ("=" + "A" * 70, "'=" + "A" * 58),  # the apostrophe counts against the 60 characters
    ("Firma = Gut", "Firma = Gut"),
]


def test_datev_text_fields_never_start_a_formula(logged_in, db, data):  # noqa: F811
    for day, (name, _) in enumerate(HOSTILE_NAMES, start=1):
        seed_transaction(db, data["giro"].id, date(2025, 3, day), "-10.00", counterparty=name,
                         category_id=data["categories"]["Bürobedarf"])
    content = datev(logged_in, year=2025).content.decode("cp1252")
    rows = list(csv.reader(io.StringIO(content), delimiter=";"))[2:]
    assert all(len(row) == 125 for row in rows)
    assert [row[13] for row in rows] == [cell for _, cell in HOSTILE_NAMES]


def test_datev_numbers_come_from_the_settings(logged_in, data):  # noqa: F811
    assert logged_in.get("/api/export/datev/settings").json() == {"consultant_number": 1001, "client_number": 1}
    bad = logged_in.put("/api/export/datev/settings", json={"consultant_number": 99, "client_number": 1})
    assert bad.status_code == 422
    saved = logged_in.put("/api/export/datev/settings", json={"consultant_number": 29098, "client_number": 55003})
    assert saved.json() == {"consultant_number": 29098, "client_number": 55003}
    header = datev(logged_in, year=2026).content.split(b"\r\n")[0].split(b";")
    assert header[10:12] == [b"29098", b"55003"]


def test_financial_account_must_be_digits(logged_in, data):  # noqa: F811
    response = logged_in.patch(f"/api/accounts/{data['giro'].id}", json={"datev_account": "12a0"})
    assert response.status_code == 422
    assert response.json() == {"detail": "Finanzkonto (SKR03) muss aus 4 bis 8 Ziffern bestehen"}


def pdf_text(response) -> str:
    assert response.status_code == 200, response.text
    assert response.headers["content-type"] == "application/pdf"
    done = subprocess.run(["pdftotext", "-layout", "-", "-"], input=response.content, capture_output=True, check=True)
    return done.stdout.decode()


BOOKINGS = [("Kunde A", "3.000,00"), ("Vermieter GmbH", "-1.200,00"), ("Telekom", "-45,50"), ("Baumarkt", "-80,00"),
            ("Amazon", "-19,99"), ("Grenze alt", "-300,00"), ("Grenze neu", "-10,00"), ("Supermarkt", "-60,00"),
            ("Arbeitgeber", "2.500,00"), ("Depotbank", "-100,00")]


def test_yearly_pdf_has_totals_and_every_booking(logged_in, db, data):  # noqa: F811
    assert logged_in.put("/api/auth/profile", json={"holder_name": "Anna Beispiel"}).status_code in (200, 204)
    response = logged_in.get("/api/reports/pdf/yearly", params={"year": 2026})
    assert response.headers["content-disposition"] == 'attachment; filename="Bericht-2026.pdf"'
    text = pdf_text(response)
    flat = " ".join(text.split())
    assert "Jahresbericht 2026" in flat and "Anna Beispiel" in flat and "01.01.2026 – 31.12.2026" in flat
    # income 3000 + 2500; spending 1200 + 45.50 + 80 + 19.99 + 300 + 10 + 60 + 100; the transfer left out
    assert "Einnahmen 5.500,00 €" in flat and "Ausgaben -1.815,49 €" in flat and "Ergebnis 3.684,51 €" in flat
    assert "Miete Geschäftsräume 1 1.200,00 €" in flat and "Juni 2026 5.500,00 € -1.485,50 € 4.014,50 €" in flat
    pages = re.findall(r"Seite (\d+) von (\d+)", flat)
    assert "Buchungen (12)" in flat and pages == [(str(n), str(len(pages))) for n in range(1, len(pages) + 1)]
    for counterparty, amount in BOOKINGS:
        assert any(counterparty in line and line.rstrip().endswith(amount) for line in text.splitlines()), counterparty
    assert sum(1 for line in text.splitlines() if "↔ Umbuchung" in line and "500,00" in line) == 2


@pytest.mark.parametrize("path, params, filename, present, absent", [
    ("quarterly", {"year": 2026, "quarter": 2, "scope": "business"}, "Bericht-2026-Q2.pdf",
     ["Quartalsbericht Q2 2026", "Kunde A", "Grenze alt"], ["Supermarkt", "Depotbank"]),
    ("monthly", {"year": 2026, "month": 5}, "Bericht-2026-05.pdf",
     ["Monatsbericht Mai 2026", "Amazon", "Ausgaben -19,99 €"], ["Kunde A"]),
    ("monthly", {"year": 2025, "month": 12}, "Bericht-2025-12.pdf", ["Keine Buchungen im Zeitraum."], ["Amazon"]),
])
def test_quarterly_and_monthly_pdfs_cover_their_period(logged_in, data, path, params, filename, present,  # noqa: F811
                                                       absent):
    response = logged_in.get(f"/api/reports/pdf/{path}", params=params)
    assert response.headers["content-disposition"] == f'attachment; filename="{filename}"'
    flat = " ".join(pdf_text(response).split())
    assert all(p in flat for p in present) and not any(a in flat for a in absent)


def pdf_fonts(content: bytes) -> str:
    return subprocess.run(["pdffonts", "-"], input=content, capture_output=True, check=True).stdout.decode()


def test_names_in_chinese_japanese_and_korean_are_drawn_with_a_font_that_has_them(logged_in, db, data):  # noqa: F811
    logged_in.put("/api/auth/profile", json={"holder_name": "김민준"})
    food = logged_in.post("/api/categories", json={"name": "食品 東京", "direction": "out", "scope": "both"}).json()
    for day, name in enumerate(["東京株式会社", "カタカナ商店", "Müller 北京 GmbH"], start=1):
        seed_transaction(db, data["giro"].id, date(2026, 7, day), "-12.00", counterparty=name, category_id=food["id"])
    response = logged_in.get("/api/reports/pdf/monthly", params={"year": 2026, "month": 7})
    flat = " ".join(pdf_text(response).split())
    for name in ("김민준", "食品 東京", "東京株式会社", "カタカナ商店", "Müller 北京 GmbH"):
        assert name in flat, name
    fonts = pdf_fonts(response.content)
    assert "WenQuanYi" in fonts and "DejaVuSans" in fonts
    # a report without such names never embeds the large fallback
    logged_in.put("/api/auth/profile", json={"holder_name": "Anna Beispiel"})
    plain = logged_in.get("/api/reports/pdf/monthly", params={"year": 2026, "month": 5})
    assert "WenQuanYi" not in pdf_fonts(plain.content)
