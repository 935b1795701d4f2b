"""The fonts of the PDFs. DejaVu Sans draws Latin, Greek and Cyrillic; the names a
bank sends may also be Chinese, Japanese or Korean, which it lacks. Those letters
are drawn with WenQuanYi Zen Hei (Debian's fonts-wqy-zenhei), chosen letter by
letter, so a name never prints as empty boxes. The fallback is loaded only for a
PDF that needs it (reading it takes a good half second). Without the fonts (a
machine set up by hand) Helvetica stands in."""

from __future__ import annotations

import functools
import re
from pathlib import Path
from xml.sax.saxutils import escape

from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.pdfmetrics import stringWidth
from reportlab.pdfbase.ttfonts import TTFont

_DEJAVU = Path("/usr/share/fonts/truetype/dejavu")
_FALLBACK_FILE = Path("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc")
REGULAR, BOLD, FALLBACK = "ZvSans", "ZvSans-Bold", "ZvFallback"


@functools.cache
def fonts() -> tuple[str, str]:
    """The regular and the bold font, registered with reportlab on first use."""
    regular, bold = _DEJAVU / "DejaVuSans.ttf", _DEJAVU / "DejaVuSans-Bold.ttf"
    if not (regular.is_file() and bold.is_file()):
        return "Helvetica", "Helvetica-Bold"
    pdfmetrics.registerFont(TTFont(REGULAR, str(regular)))
    pdfmetrics.registerFont(TTFont(BOLD, str(bold)))
    return REGULAR, BOLD


@functools.cache
def _fallback_ready() -> bool:
    if not _FALLBACK_FILE.is_file():
        return False
    pdfmetrics.registerFont(TTFont(FALLBACK, str(_FALLBACK_FILE), subfontIndex=0))
    return True


@functools.cache
def _coverage(font: str) -> frozenset[int]:
    return frozenset(pdfmetrics.getFont(font).face.charToGlyph)


@functools.cache
def _lacking(font: str) -> re.Pattern[str] | None:
    """Finds a letter the font lacks (None: nothing to fall back to)."""
    if font not in (REGULAR, BOLD) or not _FALLBACK_FILE.is_file():
        return None
    codes = sorted(_coverage(font))
    spans, start, end = [], codes[0], codes[0]
    for code in codes[1:]:
        if code != end + 1:
            spans.append((start, end))
            start = code
        end = code
    spans.append((start, end))
    covered = "".join(f"{re.escape(chr(a))}-{re.escape(chr(b))}" for a, b in spans)
    return re.compile(f"[^{covered}]")


def needs_fallback(text: str, font: str) -> bool:
    """Whether the font lacks a letter of the text (and the fallback can stand in)."""
    lacking = _lacking(font)
    return lacking is not None and lacking.search(text) is not None and _fallback_ready()


def runs(text: str, font: str) -> list[tuple[str, str]]:
    """The text in pieces, each with a font that has its letters: the given font,
    or the fallback for the letters it lacks."""
    if not needs_fallback(text, font):
        return [(text, font)]
    own, spare = _coverage(font), _coverage(FALLBACK)
    pieces: list[list[str]] = []
    for ch in text:
        chosen = FALLBACK if ord(ch) not in own and ord(ch) in spare else font
        if pieces and pieces[-1][1] == chosen:
            pieces[-1][0] += ch
        else:
            pieces.append([ch, chosen])
    return [(piece, chosen) for piece, chosen in pieces]


def markup(text: str, font: str) -> str:
    """The text escaped for a Paragraph, the fallback's letters in its font."""
    return "".join(escape(piece) if chosen == font else f'<font name="{chosen}">{escape(piece)}</font>'
                   for piece, chosen in runs(text, font))


def text_width(text: str, font: str, size: float) -> float:
    if not needs_fallback(text, font):
        return stringWidth(text, font, size)
    return sum(stringWidth(piece, chosen, size) for piece, chosen in runs(text, font))


def draw_text(canvas, x: float, y: float, text: str, font: str, size: float) -> None:
    """drawString with the fallback for letters the font lacks."""
    for piece, chosen in runs(text, font):
        canvas.setFont(chosen, size)
        canvas.drawString(x, y, piece)
        x += stringWidth(piece, chosen, size)
