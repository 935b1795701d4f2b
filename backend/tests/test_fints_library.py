"""The python-fints internals the FinTS connector relies on are those of the pinned release."""

from __future__ import annotations

import re
from pathlib import Path

from fints.client import FinTS3PinTanClient
from fints.segments.saldo import HKSAL7

from app.banking.fints import library

REQUIREMENTS = Path(__file__).resolve().parents[1] / "requirements.txt"


def test_the_adapter_was_read_against_the_pinned_release():
    pinned = re.search(r"^fints==(\S+)", REQUIREMENTS.read_text(encoding="utf-8"), re.M)
    assert pinned and pinned.group(1) == library.WRITTEN_FOR, \
        "python-fints version changed: check app/banking/fints/library.py against the new release"


def test_the_private_parts_used_are_there():
    for name in ("_new_dialog", "_get_tan_segment", "_need_twostep_tan_for_segment",
                 "_find_highest_supported_command", "_process_response", "_log_response"):
        assert callable(getattr(FinTS3PinTanClient, name, None)), name
    assert "account" in HKSAL7._fields
