"""The bookings of the list's filter as a spreadsheet: CSV for German spreadsheet
programs (semicolon, decimal comma, UTF-8 with byte order mark, DD.MM.YYYY) and an
.xlsx workbook. Every booking the filter matches is written, not only the rows the
screen has loaded."""

from __future__ import annotations

import csv
import io
import logging
from collections.abc import Iterator
from datetime import date
from decimal import Decimal

from sqlalchemy import select
from sqlalchemy.orm import Session

from app.accounts.models import Account
from app.categories.models import Category
from app.core.cell_text import safe_cell
from app.transactions.models import Transaction
from app.transactions.service import TransactionFilter, _filtered

log = logging.getLogger("zentavo.transactions")

HEADERS = ("Buchungsdatum", "Wertstellung", "Konto", "Konto-IBAN", "Empfänger/Auftraggeber", "IBAN Gegenseite",
           "Verwendungszweck", "Kategorie", "Betrag", "Währung", "Kontiert")
# rows fetched from the database at a time, so memory does not grow with the filter
_BATCH = 5000


def _rows(db: Session, f: TransactionFilter) -> Iterator[tuple]:
    query = _filtered(db, select(
        Transaction.booking_date, Transaction.value_date, Account.label, Account.iban, Transaction.counterparty,
        Transaction.counterparty_iban, Transaction.purpose, Category.name, Transaction.amount,
        Transaction.currency, Transaction.reviewed,
    ).join(Account, Account.id == Transaction.account_id)
     .outerjoin(Category, Category.id == Transaction.category_id), f)
    query = query.order_by(Transaction.booking_date.desc(), Transaction.id.desc())
    yield from db.execute(query.execution_options(yield_per=_BATCH))


def _text(value: str | None) -> str:
    return safe_cell(value or "")


def _german_date(day: date | None) -> str:
    return day.strftime("%d.%m.%Y") if day else ""


def _german_amount(amount: Decimal) -> str:
    # no thousands separator: spreadsheet programs read "-1250,50" as a number in every German locale
    return f"{amount:.2f}".replace(".", ",")


def write_csv(db: Session, f: TransactionFilter) -> tuple[bytes, int]:
    """The CSV file and the number of bookings in it."""
    out = io.StringIO()
    out.write("\ufeff")  # byte order mark: spreadsheet programs then read UTF-8, not Windows-1252
    writer = csv.writer(out, delimiter=";", lineterminator="\r\n", quoting=csv.QUOTE_MINIMAL)
    writer.writerow(HEADERS)
    count = 0
    for booked, valued, account, account_iban, counterparty, iban, purpose, category, amount, currency, reviewed \
            in _rows(db, f):
        # the amount is a number we format ourselves: digits, comma and a leading minus, never a formula
        writer.writerow((_german_date(booked), _german_date(valued), _text(account), _text(account_iban),
                         _text(counterparty), _text(iban), _text(purpose), _text(category),
                         _german_amount(amount), _text(currency), "ja" if reviewed else "nein"))
        count += 1
    log.info("bookings exported as CSV: %d", count)
    return out.getvalue().encode("utf-8"), count


def write_xlsx(db: Session, f: TransactionFilter) -> tuple[bytes, int]:
    """The .xlsx workbook and the number of bookings in it. Dates and amounts are real
    date and number cells with German-looking formats; texts are stored as text."""
    # openpyxl is loaded with the first workbook, not when the service starts
    from openpyxl import Workbook
    from openpyxl.cell import WriteOnlyCell
    from openpyxl.styles import Font

    book = Workbook(write_only=True)
    sheet = book.create_sheet("Buchungen")
    sheet.freeze_panes = "A2"
    for column, width in zip("ABCDEFGHIJK", (12, 12, 22, 26, 30, 26, 60, 22, 14, 8, 8)):
        sheet.column_dimensions[column].width = width
    bold = Font(bold=True)
    header = []
    for title in HEADERS:
        cell = WriteOnlyCell(sheet, value=title)
        cell.font = bold
        header.append(cell)
    sheet.append(header)

    def date_cell(day: date | None):
        cell = WriteOnlyCell(sheet, value=day)
        cell.number_format = "DD.MM.YYYY"
        return cell

    def text_cell(value: str | None):
        cell = WriteOnlyCell(sheet, value=_text(value))
        cell.data_type = "s"  # never a formula, whatever the text
        return cell

    count = 0
    for booked, valued, account, account_iban, counterparty, iban, purpose, category, amount, currency, reviewed \
            in _rows(db, f):
        amount_cell = WriteOnlyCell(sheet, value=amount)
        amount_cell.number_format = "#,##0.00"
        sheet.append([date_cell(booked), date_cell(valued), text_cell(account), text_cell(account_iban),
                      text_cell(counterparty), text_cell(iban), text_cell(purpose), text_cell(category),
                      amount_cell, text_cell(currency), text_cell("ja" if reviewed else "nein")])
        count += 1
    out = io.BytesIO()
    book.save(out)
    log.info("bookings exported as xlsx: %d", count)
    return out.getvalue(), count
