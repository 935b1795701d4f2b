"""The period report as an A4 PDF: header, totals, income and spending by category,
a table and a bar chart per month, then every booking, with page numbers.

The summary pages are laid out with platypus; the booking list, which may run to
hundreds of pages, is drawn line by line straight onto the canvas."""

from __future__ import annotations

import functools
import io
from xml.sax.saxutils import escape

from reportlab.graphics.charts.barcharts import VerticalBarChart
from reportlab.graphics.shapes import Drawing
from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle
from reportlab.lib.units import mm
from reportlab.pdfgen.canvas import Canvas
from reportlab.platypus import Flowable, PageBreak, Paragraph, SimpleDocTemplate, Spacer, Table, TableStyle

from app.core.money import german_amount
from app.proof.fonts import draw_text, fonts, markup, needs_fallback, runs, text_width
from app.proof.renderer import german_date
from app.reports.period_report import CategoryTotal, ReportData

MARGIN = 18 * mm
LINE_HEIGHT = 4.1 * mm
LIST_FONT_SIZE = 7.5
_MUTED = colors.HexColor("#64748b")
_RULE = colors.HexColor("#cbd5e1")
_INCOME = colors.HexColor("#15803d")
_EXPENSE = colors.HexColor("#b91c1c")
# Booking list: (heading, width, right-aligned)
_COLUMNS = (("Datum", 17 * mm, False), ("Konto", 24 * mm, False), ("Empfänger / Auftraggeber", 40 * mm, False),
            ("Verwendungszweck", 47 * mm, False), ("Kategorie", 27 * mm, False), ("Betrag", 19 * mm, True))


def _euro(amount) -> str:
    return f"{german_amount(amount)} €"


@functools.lru_cache(maxsize=8192)  # accounts, payees and categories repeat down the list
def _fit(text: str, width: float, font: str, size: float) -> str:
    """The text cut with "…" so it fits the width."""
    full = text_width(text, font, size)
    if full <= width:
        return text
    per_char = full / len(text)
    cut = max(1, int(width / per_char) - 1)
    used = text_width(text[:cut] + "…", font, size)
    while used > width and cut > 1:  # wide letters: step back by the estimated excess
        cut = max(1, cut - max(1, int((used - width) / per_char + 0.5)))
        used = text_width(text[:cut] + "…", font, size)
    return text[:cut].rstrip() + "…"


def _short_date(day) -> str:
    return f"{day.day:02d}.{day.month:02d}.{day.year}"


class _NumberedCanvas(Canvas):
    """Holds every page back until the end, so each footer can name the page count."""

    footer_font = "Helvetica"
    footer_text = ""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._pages: list[dict] = []

    def showPage(self):
        self._pages.append(dict(self.__dict__))
        self._startPage()

    def save(self):
        total = len(self._pages)
        for number, state in enumerate(self._pages, start=1):
            self.__dict__.update(state)
            self.setFillColor(_MUTED)
            draw_text(self, MARGIN, 10 * mm, self.footer_text, self.footer_font, 7.5)
            self.setFont(self.footer_font, 7.5)
            self.drawRightString(A4[0] - MARGIN, 10 * mm, f"Seite {number} von {total}")
            super().showPage()
        super().save()


class _BookingPage(Flowable):
    """One full page of the booking list."""

    def __init__(self, lines, fonts: tuple[str, str], height: float):
        super().__init__()
        self.lines, self.fonts, self.height = lines, fonts, height

    def wrap(self, available_width, available_height):
        return available_width, self.height

    def draw(self):
        regular, bold = self.fonts
        canvas = self.canv
        y = self.height - LINE_HEIGHT
        x = 0.0
        canvas.setFont(bold, LIST_FONT_SIZE)
        for heading, width, right in _COLUMNS:
            if right:
                canvas.drawRightString(x + width, y, heading)
            else:
                canvas.drawString(x, y, heading)
            x += width
        canvas.setStrokeColor(_RULE)
        canvas.setLineWidth(0.4)
        canvas.line(0, y - 1.4 * mm, x, y - 1.4 * mm)
        text = canvas.beginText()
        text.setFont(regular, LIST_FONT_SIZE)
        amounts = []
        for line in self.lines:
            y -= LINE_HEIGHT
            category = f"↔ {line.category}" if line.internal else line.category
            cells = (_short_date(line.booking_date), line.account, line.counterparty, line.purpose, category)
            x = 0.0
            for cell, (_, width, _) in zip(cells, _COLUMNS):
                text.setTextOrigin(x, y)
                fitted = _fit(" ".join(cell.split()), width - 1.5 * mm, regular, LIST_FONT_SIZE)
                if not needs_fallback(fitted, regular):
                    text.textOut(fitted)
                else:
                    for piece, font in runs(fitted, regular):
                        text.setFont(font, LIST_FONT_SIZE)
                        text.textOut(piece)
                    text.setFont(regular, LIST_FONT_SIZE)
                x += width
            amounts.append((y, line.amount))
        canvas.drawText(text)
        canvas.setFont(regular, LIST_FONT_SIZE)
        for y_pos, amount in amounts:
            canvas.setFillColor(_EXPENSE if amount < 0 else _INCOME)
            canvas.drawRightString(x + _COLUMNS[-1][1], y_pos, german_amount(amount))
        canvas.setFillColor(colors.black)


def _category_table(title: str, totals: list[CategoryTotal], styles) -> list:
    if not totals:
        return [Paragraph(title, styles["h2"]), Paragraph("Keine Buchungen im Zeitraum.", styles["muted"])]
    rows = [["Kategorie", "Buchungen", "Betrag"]]
    rows += [[Paragraph(markup(t.name, styles["fonts"][0]), styles["cell"]), str(t.count), _euro(t.total)] for t in totals]
    rows.append(["Summe", str(sum(t.count for t in totals)), _euro(sum(t.total for t in totals))])
    return [Paragraph(title, styles["h2"]), _table(rows, [110 * mm, 24 * mm, 40 * mm], styles, total_row=True)]


def _table(rows, widths, styles, total_row=False) -> Table:
    table = Table(rows, colWidths=widths, repeatRows=1)
    commands = [
        ("FONTNAME", (0, 0), (-1, -1), styles["fonts"][0]),
        ("FONTNAME", (0, 0), (-1, 0), styles["fonts"][1]),
        ("FONTSIZE", (0, 0), (-1, -1), 8.5),
        ("ALIGN", (1, 0), (-1, -1), "RIGHT"),
        ("LINEBELOW", (0, 0), (-1, 0), 0.6, colors.black),
        ("LINEBELOW", (0, 1), (-1, -2), 0.25, _RULE),
        ("TOPPADDING", (0, 0), (-1, -1), 2),
        ("BOTTOMPADDING", (0, 0), (-1, -1), 2),
        ("VALIGN", (0, 0), (-1, -1), "MIDDLE"),
    ]
    if total_row:
        commands += [("FONTNAME", (0, -1), (-1, -1), styles["fonts"][1]),
                     ("LINEABOVE", (0, -1), (-1, -1), 0.6, colors.black)]
    table.setStyle(TableStyle(commands))
    return table


def _bar_chart(data: ReportData, font: str) -> Drawing:
    drawing = Drawing(174 * mm, 62 * mm)
    chart = VerticalBarChart()
    chart.x, chart.y, chart.width, chart.height = 16 * mm, 10 * mm, 150 * mm, 48 * mm
    chart.data = [[float(m.income) for m in data.months], [float(m.expense) for m in data.months]]
    chart.categoryAxis.categoryNames = [m.label[:3] for m in data.months]
    chart.categoryAxis.labels.fontName = font
    chart.categoryAxis.labels.fontSize = 7
    chart.valueAxis.labels.fontName = font
    chart.valueAxis.labels.fontSize = 7
    chart.valueAxis.valueMin = 0
    chart.valueAxis.labelTextFormat = lambda value: german_amount(value).rsplit(",", 1)[0]
    chart.bars[0].fillColor = _INCOME
    chart.bars[1].fillColor = _EXPENSE
    chart.bars.strokeColor = None
    chart.barSpacing = 1
    chart.groupSpacing = 6
    drawing.add(chart)
    return drawing


def render_period_report(data: ReportData) -> bytes:
    regular, bold = fonts()
    styles = {
        "fonts": (regular, bold),
        "title": ParagraphStyle("title", fontName=bold, fontSize=17, leading=21, spaceAfter=2),
        "h2": ParagraphStyle("h2", fontName=bold, fontSize=11.5, leading=15, spaceBefore=9, spaceAfter=4,
                             keepWithNext=1),
        "body": ParagraphStyle("body", fontName=regular, fontSize=9, leading=12),
        "muted": ParagraphStyle("muted", fontName=regular, fontSize=8, leading=11, textColor=_MUTED),
        "cell": ParagraphStyle("cell", fontName=regular, fontSize=8.5, leading=10.5),
    }
    period = f"{german_date(data.period.first)} – {german_date(data.period.last)}"
    accounts = "<br/>".join(f"{markup(label, regular)} ({escape(iban)})" for label, iban in data.accounts) or "—"
    facts = [
        ["Kontoinhaber", Paragraph(markup(data.holder, regular) or "—", styles["body"])],
        ["Zeitraum", period],
        ["Bereich", data.scope],
        ["Konten", Paragraph(accounts, styles["body"])],
        ["Erstellt am", data.created_at.strftime("%d.%m.%Y um %H:%M Uhr")],
    ]
    fact_table = Table(facts, colWidths=[32 * mm, 142 * mm])
    fact_table.setStyle(TableStyle([("FONTNAME", (0, 0), (-1, -1), regular), ("FONTNAME", (0, 0), (0, -1), bold),
                                    ("FONTSIZE", (0, 0), (-1, -1), 9), ("VALIGN", (0, 0), (-1, -1), "TOP"),
                                    ("BOTTOMPADDING", (0, 0), (-1, -1), 2), ("TOPPADDING", (0, 0), (-1, -1), 1)]))
    totals = _table([["", "Betrag"], ["Einnahmen", _euro(data.income)], ["Ausgaben", _euro(-data.expense)],
                     ["Ergebnis", _euro(data.result)]], [134 * mm, 40 * mm], styles, total_row=True)
    months = _table([["Monat", "Einnahmen", "Ausgaben", "Ergebnis"]]
                    + [[m.label, _euro(m.income), _euro(-m.expense), _euro(m.income - m.expense)] for m in data.months],
                    [56 * mm, 40 * mm, 40 * mm, 38 * mm], styles)
    note = ("Umbuchungen zwischen eigenen Konten (in der Buchungsliste mit ↔ markiert) sind in den Summen "
            f"nicht enthalten ({data.internal_count} Buchungen)." if data.internal_count else
            "Umbuchungen zwischen eigenen Konten zählen nicht zu Einnahmen und Ausgaben.")
    story = [
        Paragraph(escape(data.period.title), styles["title"]),
        Spacer(1, 3 * mm), fact_table,
        Paragraph("Summen", styles["h2"]), totals, Spacer(1, 1.5 * mm), Paragraph(note, styles["muted"]),
        Paragraph("Monatsübersicht", styles["h2"]), _bar_chart(data, regular),
        Paragraph("<font color='#15803d'>■</font> Einnahmen   <font color='#b91c1c'>■</font> Ausgaben",
                  styles["muted"]),
        Spacer(1, 3 * mm), months,
        *_category_table("Einnahmen nach Kategorie", data.income_by_category, styles),
        *_category_table("Ausgaben nach Kategorie", data.expense_by_category, styles),
        PageBreak(),
        Paragraph(f"Buchungen ({len(data.bookings)})", styles["h2"]),
    ]
    list_height = A4[1] - 2 * MARGIN - 40  # room for the heading above the first list page
    per_page = int((list_height - LINE_HEIGHT * 1.5) // LINE_HEIGHT)
    if not data.bookings:
        story.append(Paragraph("Keine Buchungen im Zeitraum.", styles["muted"]))
    for start in range(0, len(data.bookings), per_page):
        if start:
            story.append(PageBreak())
        story.append(_BookingPage(data.bookings[start:start + per_page], (regular, bold), list_height))

    buffer = io.BytesIO()
    doc = SimpleDocTemplate(buffer, pagesize=A4, leftMargin=MARGIN, rightMargin=MARGIN, topMargin=MARGIN,
                            bottomMargin=MARGIN, title=data.period.title, author="Zentavo")
    canvas_class = type("ReportCanvas", (_NumberedCanvas,), {
        "footer_font": regular,
        "footer_text": f"{data.period.title} · {data.holder or 'Zentavo'} · erstellt am "
                       f"{data.created_at.strftime('%d.%m.%Y')}"})
    doc.build(story, canvasmaker=canvas_class)
    return buffer.getvalue()
