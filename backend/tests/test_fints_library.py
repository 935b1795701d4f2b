"""The python-fints internals the FinTS connector relies on are those of the pinned release."""

from __future__ import annotations

import re
from pathlib import Path

from fints.client import FinTS3PinTanClient
from fints.segments.saldo import HKSAL7

from app.banking.fints import library
from tests.fints_bank.fixture import fints_bank, fints_bank_server  # noqa: F401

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


def test_segment_classes_are_found_as_the_library_searches_even_when_defined_later():
    from fints.segments.base import FinTS3Segment

    from app.banking.fints import segment_lookup

    segment_lookup.install()  # as importing our segments does

    def both(kind: str, version: int):
        segment = [[kind, "3", str(version)]]
        return FinTS3Segment.find_subclass(segment), segment_lookup.library_search(FinTS3Segment, segment)

    known = {(c.TYPE, c.VERSION) for c in FinTS3Segment._all_subclasses() if c.TYPE}
    for kind, version in sorted(known) + [("HIXYZS", 9), ("HISAL", 99)]:
        found, searched = both(kind, version)
        assert found is searched, (kind, version)
    assert both("HIXYZS", 9)[0] is FinTS3Segment  # unknown segments stay generic

    class HIXYZS9(FinTS3Segment):  # defined after the table was filled
        pass

    assert both("HIXYZS", 9) == (HIXYZS9, HIXYZS9)

    class HIXYZS9(FinTS3Segment):  # noqa: F811 - the same name again: the last definition wins, as in the library
        pass

    assert both("HIXYZS", 9) == (HIXYZS9, HIXYZS9)


def test_tan_need_is_the_libraries_answer_and_follows_new_parameter_data(fints_bank):
    from types import SimpleNamespace

    from tests.test_fints_connector import session

    def segment(kind: str):
        return SimpleNamespace(header=SimpleNamespace(type=kind))

    kinds = ["HKIDN", "HKSAL", "HKCAZ", "HKCCS", "HKCDB", "HKTAB", "HKXYZ"]
    without_tan = session(fints_bank).client
    fints_bank.behaviour.statement_tan = True
    fints_bank.bank.bpd_version += 1
    with_tan = session(fints_bank).client
    for client in (without_tan, with_tan):
        assert [library.needs_tan(client, segment(k)) for k in kinds] == \
            [bool(client._need_twostep_tan_for_segment(segment(k))) for k in kinds]
    assert not library.needs_tan(without_tan, segment("HKCAZ"))
    without_tan.bpd = with_tan.bpd  # the same client with the bank's new parameter data
    assert library.needs_tan(without_tan, segment("HKCAZ"))


def test_messages_go_out_byte_for_byte_as_the_library_renders_them(fints_bank, monkeypatch):
    """Each message's signed segments are rendered once when it is finished; what
    is sent must be the library's own rendering of the finished message, with its
    size in the header.
    Covers the sync dialog, a login with typed TAN, orders with TAN, pages and the end."""
    from datetime import date, timedelta

    from app.banking.fints.transport import LockedConnection
    from tests.test_fints_connector import drive, session

    from fints.types import SegmentSequence

    sent = []
    send = LockedConnection.send

    def recording(self, msg):
        ours = library.rendered(msg)
        envelope = msg.find_segment_first("HNVSD")
        envelope.data = SegmentSequence(list(envelope.data.segments))  # the library's own, rendered afresh
        sent.append((ours, msg.render_bytes(), msg.segments[0].message_size))
        return send(self, msg)

    monkeypatch.setattr(LockedConnection, "send", recording)
    fints_bank.bank.set_bookings(50)
    fints_bank.behaviour.page_size = 20
    fints_bank.behaviour.statement_tan = True
    connector = session(fints_bank)
    account = drive(connector.accounts(), tb=fints_bank)[0].value[0]
    drive(connector.bookings(account, date.today() - timedelta(days=120), date.today()), tb=fints_bank)
    connector.close()

    kinds = {kind for message in fints_bank.bank.log for kind in message}
    assert {"HKSYN", "HKIDN", "HKTAN", "HKCAZ", "HKEND"} <= kinds
    assert len(sent) == fints_bank.bank.messages >= 8
    for ours, libraries, size in sent:
        assert ours == libraries
        assert size == len(ours)
