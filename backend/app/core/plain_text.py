"""Control characters in text: cleaned from what a bank sends, refused in what a user names.

Banks pass on whatever the payer typed, including terminal escapes (ESC[31m), bell
and delete characters; stored as they are they travel on to the page, the PDFs and
the exports. Line breaks carry meaning in a purpose text and are kept.
"""

from __future__ import annotations

import re

# Unicode's control characters (category Cc): C0, DEL and C1.
_CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f]")
_CONTROL_BUT_LINE_FEED = re.compile(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]")
_LINE_BREAKS = re.compile(r"\r\n?")


def clean_bank_text(text: str | None) -> str | None:
    """The text without control characters: CR LF and CR become LF, a tab a blank,
    every other control character is dropped."""
    if text is None or not _CONTROL_BUT_LINE_FEED.search(text):
        return text
    return _CONTROL_BUT_LINE_FEED.sub("", _LINE_BREAKS.sub("\n", text).replace("\t", " "))


def has_control_chars(text: str) -> bool:
    """Whether a name holds a tab, a line break or another control character."""
    return _CONTROL.search(text) is not None


def no_control_chars_message(label: str) -> str:
    return f"{label} darf keine Tabulatoren, Zeilenumbrüche oder Steuerzeichen enthalten"
