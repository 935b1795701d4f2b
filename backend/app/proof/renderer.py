"""The booking proof: one A4 page describing one booking, rendered with reportlab."""

from __future__ import annotations

import io
from datetime import date, datetime
from decimal import Decimal
from xml.sax.saxutils import escape

from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle
from reportlab.lib.units import mm
from reportlab.platypus import KeepInFrame, Paragraph, SimpleDocTemplate, Spacer, Table, TableStyle

from app.core.money import german_amount
from app.proof.fonts import fonts, markup
from app.transactions.schemas import TransactionDetail

# A long purpose is cut; whatever is still too tall is shrunk onto the one page.
MAX_PURPOSE_CHARS = 800
MAX_PURPOSE_LINES = 12
def money_text(amount: Decimal, currency: str) -> str:
    return f"{german_amount(amount)} {'€' if currency == 'EUR' else escape(currency)}"


def german_date(value: date | None) -> str:
    return value.strftime("%d.%m.%Y") if value else "—"


def _text(value: str | None) -> str:
    return markup(value, fonts()[0]) if value else "—"


def _purpose(value: str | None) -> str:
    if not value:
        return "—"
    lines = value.splitlines()
    cut = "\n".join(lines[:MAX_PURPOSE_LINES])[:MAX_PURPOSE_CHARS]
    if cut != value:
        cut += " …"
    return "<br/>".join(markup(line, fonts()[0]) for line in cut.split("\n"))


def _rows(tx: TransactionDetail) -> list[tuple[str, str]]:
    paid = tx.amount < 0
    account, bank, category = tx.account, tx.bank, tx.category
    category_text = "— nicht kontiert —"
    if category:
        category_text = markup(category.name, fonts()[0])
        if category.datev_account:
            category_text += f" (SKR03 {escape(category.datev_account)})"
    return [
        ("Konto", _text(account.label if account else None)),
        ("IBAN", _text(account.iban if account else None)),
        ("Bank", _text(bank.name if bank else None)),
        ("Kontoinhaber", _text(account.holder_name if account else None)),
        ("Buchungsdatum", german_date(tx.booking_date)),
        ("Wertstellung", german_date(tx.value_date)),
        ("Empfänger" if paid else "Auftraggeber", _text(tx.counterparty)),
        ("Empfänger-IBAN" if paid else "Auftraggeber-IBAN", _text(tx.counterparty_iban)),
        ("Verwendungszweck", _purpose(tx.purpose)),
        ("Betrag", money_text(tx.amount, tx.currency)),
        ("End-to-End-ID", _text(tx.end_to_end_id)),
        ("Mandats-ID", _text(tx.mandate_id)),
        ("Bankreferenz", _text(tx.bank_reference)),
        ("Quell-ID (FinTS)", _text(tx.fints_id)),
        ("Kategorie", category_text),
    ]


def render_booking_proof(tx: TransactionDetail, created_at: datetime) -> bytes:
    """created_at: when the proof is made, in the user's local time."""
    regular, bold = fonts()
    title = ParagraphStyle("title", fontName=bold, fontSize=16, leading=20, spaceAfter=4)
    muted = ParagraphStyle("muted", fontName=regular, fontSize=9, leading=12, textColor=colors.HexColor("#64748b"))
    label = ParagraphStyle("label", fontName=bold, fontSize=10, leading=13)
    value = ParagraphStyle("value", fontName=regular, fontSize=10, leading=13)
    amount_colour = colors.HexColor("#b91c1c") if tx.amount < 0 else colors.HexColor("#15803d")
    amount = ParagraphStyle("amount", fontName=bold, fontSize=20, leading=26, textColor=amount_colour)

    table = Table([[Paragraph(name, label), Paragraph(text, value)] for name, text in _rows(tx)],
                  colWidths=[45 * mm, 125 * mm])
    table.setStyle(TableStyle([
        ("VALIGN", (0, 0), (-1, -1), "TOP"),
        ("LINEBELOW", (0, 0), (-1, -2), 0.25, colors.HexColor("#cbd5e1")),
        ("TOPPADDING", (0, 0), (-1, -1), 3),
        ("BOTTOMPADDING", (0, 0), (-1, -1), 3),
    ]))
    story = [
        Paragraph("Buchungsnachweis", title),
        Paragraph(f"Buchung #{tx.id}", muted),
        Spacer(1, 6 * mm),
        Paragraph(money_text(tx.amount, tx.currency), amount),
        Spacer(1, 4 * mm),
        table,
        Spacer(1, 8 * mm),
        Paragraph(f"Erstellt am {created_at.strftime('%d.%m.%Y um %H:%M Uhr')} mit Zentavo", muted),
    ]
    buffer = io.BytesIO()
    doc = SimpleDocTemplate(buffer, pagesize=A4, leftMargin=20 * mm, rightMargin=20 * mm, topMargin=20 * mm,
                            bottomMargin=20 * mm, title=f"Buchungsnachweis #{tx.id}",
                            author="Zentavo")
    doc.build([KeepInFrame(doc.width, doc.height, story, mode="shrink")])
    return buffer.getvalue()
