"""Booking proof PDF: a valid one-page PDF whose text carries the booking's facts."""

import re
import subprocess
from datetime import date

from test_banks import seed_account, seed_bank, seed_transaction


def pdf_text(pdf: bytes, tmp_path) -> str:
    path = tmp_path / "proof.pdf"
    path.write_bytes(pdf)
    info = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True, check=True).stdout
    assert re.search(r"^Pages:\s+1$", info, re.M) and "595.276 x 841.89" in info  # one A4 page
    return subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, text=True,
                          check=True).stdout


def test_proof_pdf_shows_the_booking(logged_in, db, tmp_path):
    bank = seed_bank(db, "Sparkasse Musterstadt")
    account = seed_account(db, bank.id, label="Geschäftskonto", holder_name="Jana Beispiel")
    fees = next(c for c in logged_in.get("/api/categories").json() if c["name"] == "Kontoführung und Bankgebühren")
    tx = seed_transaction(db, account.id, date(2026, 2, 27), "-1234.56", counterparty="Müller & Söhne <GmbH>",
                          counterparty_iban="DE89370400440532013000", purpose="Rechnung 2026-017\nKunde 4711 " * 200,
                          end_to_end_id="E2E-777", mandate_id="MD-42", category_id=fees["id"],
                          category_source="manual")
    response = logged_in.get(f"/api/transactions/{tx.id}/proof-pdf")
    assert response.status_code == 200 and response.headers["content-type"] == "application/pdf"
    assert response.headers["content-disposition"] == f'attachment; filename="buchung-{tx.id}.pdf"'
    assert response.content.startswith(b"%PDF-")
    text = pdf_text(response.content, tmp_path)
    for expected in ("-1.234,56 €", "27.02.2026", "Müller & Söhne <GmbH>", "DE89370400440532013000",
                     "Sparkasse Musterstadt", "Geschäftskonto", "Jana Beispiel", "E2E-777", "MD-42",
                     "Kontoführung und Bankgebühren (SKR03 4970)", f"Buchung #{tx.id}", "Erstellt am",
                     "Rechnung 2026-017"):
        assert expected in text, expected


def test_proof_pdf_of_unknown_booking_is_404(logged_in):
    response = logged_in.get("/api/transactions/999/proof-pdf")
    assert response.status_code == 404 and response.json() == {"detail": "Buchung nicht gefunden"}


def test_letters_the_text_font_lacks_fall_back_one_by_one():
    from app.proof.fonts import FALLBACK, fonts, markup, runs

    regular, bold = fonts()
    assert runs("Müller & Söhne", regular) == [("Müller & Söhne", regular)]
    assert runs("Müller 東京 GmbH", regular) == [("Müller ", regular), ("東京", FALLBACK), (" GmbH", regular)]
    assert runs("김민준", bold) == [("김민준", FALLBACK)]
    assert markup("<東>", regular) == f'&lt;<font name="{FALLBACK}">東</font>&gt;'
