"""Writes a DATEV booking batch ("Buchungsstapel", EXTF header version 700,
format version 13) over plain values: a header line of 31 fields, the 125 column
headings, one line per booking; semicolons, CR LF, Windows-1252, text in double
quotes, numbers bare with a decimal comma."""

from __future__ import annotations

import csv
import io
import unicodedata
from dataclasses import dataclass
from datetime import date, datetime
from decimal import Decimal

from app.core.cell_text import safe_cell

MAX_BOOKINGS = 99_999
TEXT_LENGTH = 60
_CONTROL = str.maketrans({"\r": " ", "\n": " ", "\t": " "})


class Bare:
    """A field written without quotes. Under QUOTE_NONNUMERIC the csv writer leaves
    objects that convert to numbers unquoted and writes their str(); numbers and
    dates of this format need exactly that (a decimal comma, leading zeros)."""

    __slots__ = ("text",)

    def __init__(self, text: str = "") -> None:
        self.text = text

    def __str__(self) -> str:
        return self.text

    def __float__(self) -> float:  # only its presence matters to the writer
        raise TypeError("not a number")


EMPTY = Bare()


def _headings() -> list[str]:
    pairs = [f"Beleginfo - {kind} {n}" for n in range(1, 9) for kind in ("Art", "Inhalt")]
    extra = [name for n in range(1, 21) for name in (f"Zusatzinformation - Art {n}", f"Zusatzinformation- Inhalt {n}")]
    return [
        "Umsatz (ohne Soll/Haben-Kz)", "Soll/Haben-Kennzeichen", "WKZ Umsatz", "Kurs", "Basis-Umsatz",
        "WKZ Basis-Umsatz", "Konto", "Gegenkonto (ohne BU-Schlüssel)", "BU-Schlüssel", "Belegdatum",
        "Belegfeld 1", "Belegfeld 2", "Skonto", "Buchungstext", "Postensperre", "Diverse Adressnummer",
        "Geschäftspartnerbank", "Sachverhalt", "Zinssperre", "Beleglink", *pairs,
        "KOST1 - Kostenstelle", "KOST2 - Kostenstelle", "Kost-Menge", "EU-Land u. UStID (Bestimmung)",
        "EU-Steuersatz (Bestimmung)", "Abw. Versteuerungsart", "Sachverhalt L+L", "Funktionsergänzung L+L",
        "BU 49 Hauptfunktionstyp", "BU 49 Hauptfunktionsnummer", "BU 49 Funktionsergänzung", *extra,
        "Stück", "Gewicht", "Zahlweise", "Forderungsart", "Veranlagungsjahr", "Zugeordnete Fälligkeit",
        "Skontotyp", "Auftragsnummer", "Buchungstyp", "USt-Schlüssel (Anzahlungen)", "EU-Land (Anzahlungen)",
        "Sachverhalt L+L (Anzahlungen)", "EU-Steuersatz (Anzahlungen)", "Erlöskonto (Anzahlungen)",
        "Herkunft-Kz", "Buchungs GUID", "KOST-Datum", "SEPA-Mandatsreferenz", "Skontosperre",
        "Gesellschaftername", "Beteiligtennummer", "Identifikationsnummer", "Zeichnernummer",
        "Postensperre bis", "Bezeichnung SoBil-Sachverhalt", "Kennzeichen SoBil-Buchung", "Festschreibung",
        "Leistungsdatum", "Datum Zuord. Steuerperiode", "Fälligkeit", "Generalumkehr (GU)", "Steuersatz", "Land",
        "Abrechnungsreferenz", "BVV-Position", "EU-Land u. UStID (Ursprung)", "EU-Steuersatz (Ursprung)",
        "Abw. Skontokonto",
    ]


HEADINGS = _headings()
COLUMNS = len(HEADINGS)  # 125
_COL = {name: index for index, name in enumerate(HEADINGS)}


@dataclass(frozen=True)
class BatchHeader:
    consultant_number: int
    client_number: int
    year: int
    label: str
    created_at: datetime
    account_length: int = 4


@dataclass(frozen=True)
class DatevBooking:
    booking_date: date
    amount: Decimal  # signed, positive: money received on the bank account
    currency: str
    bank_account: str  # the bank's financial account, e.g. 1200
    contra_account: str  # the category's account
    text: str


def cp1252_text(text: str | None, limit: int) -> str:
    """One line of text that Windows-1252 can hold, cut to `limit` characters:
    accents it lacks fall back to their base letter, anything else to "?"."""
    cleaned = " ".join((text or "").translate(_CONTROL).split())
    out = []
    for ch in cleaned:
        try:
            ch.encode("cp1252")
            out.append(ch)
        except UnicodeEncodeError:
            base = "".join(c for c in unicodedata.normalize("NFKD", ch) if not unicodedata.combining(c))
            try:
                base.encode("cp1252")
                out.append(base or "?")
            except UnicodeEncodeError:
                out.append("?")
    return "".join(out)[:limit]


def text_field(text: str | None, limit: int) -> str:
    """A text field of the batch: one Windows-1252 line that no spreadsheet reads
    as a formula (bank texts are chosen by whoever sends the money)."""
    return safe_cell(cp1252_text(text, limit))[:limit]


def german_decimal(amount: Decimal) -> str:
    """Positive, two decimals, decimal comma, no thousands separator: 1234,50."""
    return f"{abs(amount):.2f}".replace(".", ",")


def _header_line(header: BatchHeader) -> list:
    stamp = header.created_at.strftime("%Y%m%d%H%M%S") + f"{header.created_at.microsecond // 1000:03d}"
    return [
        "EXTF", Bare("700"), Bare("21"), "Buchungsstapel", Bare("13"), Bare(stamp), EMPTY, "RE", "", "",
        Bare(str(header.consultant_number)), Bare(str(header.client_number)), Bare(f"{header.year:04d}0101"),
        Bare(str(header.account_length)), Bare(f"{header.year:04d}0101"), Bare(f"{header.year:04d}1231"),
        text_field(header.label, 30), "", Bare("1"), Bare("0"), Bare("0"), "EUR", EMPTY, "", EMPTY, EMPTY, "03",
        EMPTY, EMPTY, "", "",
    ]


def _booking_line(booking: DatevBooking) -> list:
    row: list = [EMPTY] * COLUMNS
    row[_COL["Umsatz (ohne Soll/Haben-Kz)"]] = Bare(german_decimal(booking.amount))
    # The mark refers to the bank account in "Konto": money received debits it (S).
    row[_COL["Soll/Haben-Kennzeichen"]] = "S" if booking.amount > 0 else "H"
    row[_COL["WKZ Umsatz"]] = text_field(booking.currency, 3)
    row[_COL["Konto"]] = Bare(booking.bank_account)
    row[_COL["Gegenkonto (ohne BU-Schlüssel)"]] = Bare(booking.contra_account)
    row[_COL["BU-Schlüssel"]] = ""
    row[_COL["Belegdatum"]] = Bare(booking.booking_date.strftime("%d%m"))
    row[_COL["Belegfeld 1"]] = ""
    row[_COL["Buchungstext"]] = text_field(booking.text, TEXT_LENGTH)
    row[_COL["Festschreibung"]] = Bare("0")
    return row


def write_batch(header: BatchHeader, bookings: list[DatevBooking]) -> bytes:
    buffer = io.StringIO(newline="")
    writer = csv.writer(buffer, delimiter=";", quotechar='"', quoting=csv.QUOTE_NONNUMERIC, lineterminator="\r\n")
    writer.writerow(_header_line(header))
    writer.writerow([Bare(name) for name in HEADINGS])
    writer.writerows(_booking_line(booking) for booking in bookings)
    return buffer.getvalue().encode("cp1252")
