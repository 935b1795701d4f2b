"""Text for a cell of a file that a spreadsheet or an accounting program opens.

A text starting with = + - @ (or a tab or carriage return, after which some
programs look again) is read as a formula by spreadsheets: a counterparty named
`=HYPERLINK(...)` would run when the file is opened. The usual neutral form puts an
apostrophe in front: spreadsheets then keep the cell as text, and DATEV's import,
which reads text fields as they are, shows the name with one leading apostrophe.
"""

from __future__ import annotations

FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def safe_cell(text: str) -> str:
    """The text unchanged, or with an apostrophe in front when it would start a formula."""
    if text.startswith(FORMULA_STARTS):
        return "'" + text
    return text
