"""Bookings of the transaction list's filter as CSV and .xlsx."""

import csv
import io
from datetime import date
from decimal import Decimal

import pytest
from openpyxl import load_workbook

from test_banks import seed_transaction
from test_reports import data  # noqa: F401 (fixture)

HOSTILE = ["=HYPERLINK(\"http://x\")", "+49 123", "-2+3", "@SUM(A1)", "\t=1", "\r=1"]


def export(client, fmt, **params):
    response = client.get("/api/transactions/export", params={"format": fmt, **params})
    assert response.status_code == 200, response.text
    return response


def csv_rows(response):
    raw = response.content
    assert raw.startswith(b"\xef\xbb\xbf")  # UTF-8 byte order mark
    return list(csv.reader(io.StringIO(raw.decode("utf-8-sig"), newline=""), delimiter=";"))


def test_csv_holds_every_match_the_german_way(logged_in, db, data):  # noqa: F811
    giro = data["giro"]
    seed_transaction(db, giro.id, date(2026, 6, 28), "-1250.50", counterparty="Müller & Söhne; \"Büro\"",
                     purpose="Zeile 1\nZeile 2", category_id=data["categories"]["Bürobedarf"])
    response = export(logged_in, "csv", account_ids=giro.id, direction="out")
    assert response.headers["content-type"] == "text/csv; charset=utf-8"
    assert response.headers["content-disposition"] == 'attachment; filename="buchungen-2026-06-30.csv"'
    rows = csv_rows(response)
    assert rows[0][:3] == ["Buchungsdatum", "Wertstellung", "Konto"]
    body = rows[1:]
    # giro's payments only (direction is a filter the page applies itself; the export applies it here)
    assert len(body) == int(response.headers["x-export-count"]) == 8
    assert body[0] == ["28.06.2026", "28.06.2026", "Giro", giro.iban, "Müller & Söhne; \"Büro\"", "",
                       "Zeile 1\nZeile 2", "Bürobedarf", "-1250,50", "EUR", "nein"]
    assert all(Decimal(r[8].replace(",", ".")) < 0 for r in body)


def test_csv_follows_search_and_uncategorized(logged_in, data):  # noqa: F811
    assert [r[4] for r in csv_rows(export(logged_in, "csv", q="grenze"))[1:]] == ["Grenze neu", "Grenze alt"]
    uncategorised = csv_rows(export(logged_in, "csv", uncategorized="true", date_from="2026-05-01"))[1:]
    assert sorted(r[4] for r in uncategorised) == ["Amazon", "Telekom"]  # the paired transfer has its category
    assert all(r[7] == "" for r in uncategorised)


def test_no_text_cell_starts_a_formula(logged_in, db, data):  # noqa: F811
    for i, text in enumerate(HOSTILE):
        seed_transaction(db, data["giro"].id, date(2026, 6, 29), "1.00", counterparty=text, purpose=text,
                         booking_text=str(i))
    rows = csv_rows(export(logged_in, "csv", date_from="2026-06-29"))[1:]
    assert sorted((r[4], r[6]) for r in rows) == sorted(("'" + t, "'" + t) for t in HOSTILE)

    sheet = load_workbook(io.BytesIO(export(logged_in, "xlsx", date_from="2026-06-29").content)).active
    names = [sheet.cell(row=r, column=5) for r in range(2, sheet.max_row + 1)]
    assert sorted(c.value for c in names) == sorted("'" + t for t in HOSTILE)
    assert {c.data_type for c in names} == {"s"}


def test_xlsx_has_real_dates_and_numbers(logged_in, data):  # noqa: F811
    response = export(logged_in, "xlsx", account_ids=data["spar"].id, date_from="2026-01-01")
    assert response.headers["content-disposition"] == 'attachment; filename="buchungen-2026-06-30.xlsx"'
    sheet = load_workbook(io.BytesIO(response.content)).active
    assert sheet.title == "Buchungen"
    rows = list(sheet.iter_rows(min_row=2, values_only=True))
    assert [(r[0].date(), r[4], r[8]) for r in rows] == [
        (date(2026, 6, 25), "Arbeitgeber", 2500), (date(2026, 6, 20), "Supermarkt", -60),
        (date(2026, 6, 15), "Ich", 500)]
    assert sheet.cell(row=2, column=1).number_format == "DD.MM.YYYY"
    assert sheet.cell(row=2, column=9).number_format == "#,##0.00"


@pytest.mark.parametrize("params", [{"format": "pdf"}, {"format": "csv", "date_from": "gestern"}])
def test_bad_export_requests_are_refused(logged_in, params):
    assert logged_in.get("/api/transactions/export", params=params).status_code == 422


def test_readonly_user_may_export(readonly_client):
    assert readonly_client.get("/api/transactions/export").status_code == 200
