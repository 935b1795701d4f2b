"""The one place that reaches into python-fints' private API.

Written for python-fints 5.0.1 (pinned in backend/requirements.txt). The
connector drives the dialog steps itself, so that every step can stop for a
TAN and resume later; for that it needs parts of the library that are not
public: the client's dialog factory, its HKTAN builder and TAN-need check, its
choice of the highest segment version, the TAN slot it signs with, its
response hooks and the field table of a segment class. Before raising the
pinned version, read these functions against the new release.
"""

from __future__ import annotations

from collections.abc import Iterator
from contextlib import contextmanager
from functools import cache
from types import MethodType
from typing import Any

# the python-fints release these functions were read against
WRITTEN_FOR = "5.0.1"


def client_class() -> type:
    """The library's PIN/TAN client with its response hooks quietened: return
    codes are judged by the connector, the client only records the TAN methods
    the bank allows (3920)."""
    from fints.client import FinTS3PinTanClient

    from app.banking.fints import segments as ours  # noqa: F401 - registers our segments with the parser

    class FintsClient(FinTS3PinTanClient):
        def _process_response(self, dialog, segment, response):
            if response.code == "3920":
                self.allowed_security_functions = list(response.parameters)

        def _log_response(self, segment, response):
            pass

    return FintsClient


def new_dialog(client: Any) -> Any:
    """A dialog object that opens at the bank with its first message (the
    connector sends the identification itself)."""
    dialog = client._new_dialog()
    dialog.open = True
    dialog.need_init = False
    dialog.lazy_init = False
    dialog.finish_message = MethodType(_finish_message, dialog)
    return dialog


def _finish_message(dialog: Any, message: Any) -> None:
    """The dialog's `finish_message` (signatures, closing segment, encryption,
    message size) with the signed segments rendered once, where the library
    renders them to check the envelope's content, again for the message's size
    and the connection a third time to send it: rendering is most of the CPU a
    message costs. `rendered` answers the message's bytes."""
    from fints.segments.message import HNHBS1
    from fints.types import SegmentSequence

    for mechanism in reversed(dialog.auth_mechanisms):  # inner to outer, as the library signs
        mechanism.sign_commit(message)
    message += HNHBS1(message.segments[0].message_number)
    if dialog.enc_mechanism:
        # the library's envelope (HNVSK, HNVSD) wraps what lies between head and
        # tail; it is made around nothing and then given the signed segments
        signed = _rendered_once()(message.segments[1:-1])
        del message.segments[1:-1]
        dialog.enc_mechanism.encrypt(message)
        message.find_segment_first("HNVSD").data = signed
    head = message.segments[0]
    rest = SegmentSequence(message.segments[1:]).render_bytes()
    # the size field has a fixed width: the header is as long before the size is set as after
    head.message_size = len(SegmentSequence([head]).render_bytes()) + len(rest)
    message._zv_rendered = SegmentSequence([head]).render_bytes() + rest


@cache
def _rendered_once() -> type:
    """The segment sequence class of a finished message's signed segments (made
    on first use: python-fints is loaded only when a bank is spoken to)."""
    from fints.types import SegmentSequence

    class RenderedOnce(SegmentSequence):
        """Rendered once, then answers the same bytes: nothing changes a message's
        segments once it is finished."""

        _bytes: bytes | None = None

        def render_bytes(self) -> bytes:
            if self._bytes is None:
                self._bytes = super().render_bytes()
            return self._bytes

    return RenderedOnce


def rendered(message: Any) -> bytes:
    """A message's bytes: those rendered when it was finished, else rendered now."""
    return getattr(message, "_zv_rendered", None) or message.render_bytes()


def send(dialog: Any, *segments: Any) -> Any:
    """Sends the segments (None left out) in one message; the bank's answer."""
    return dialog.send(*[s for s in segments if s is not None], internal_send=True)


def tan_segment(client: Any, command_segment: Any, process: str, hitan: Any = None) -> Any:
    """HKTAN for the command in the given TAN process (4: announce, S: status
    query, 2: submit the TAN), in the version of the chosen TAN method."""
    return client._get_tan_segment(command_segment, process, hitan)


def needs_tan(client: Any, command_segment: Any) -> bool:
    """The bank's parameters want a TAN for this command: the library's own
    answer (`_need_twostep_tan_for_segment`), read from a table of the bank's
    HIPINS. The library walks that list for every order, which with a hundred
    statement pages costs as much as parsing them; the table is built again
    whenever the client holds other parameter data."""
    from fints.segments.auth import HIPINS1

    if not client.selected_security_function or client.selected_security_function == "999":
        return False
    hipins = client.bpd.find_segment_first(HIPINS1)
    if not hipins:
        return False
    cached = getattr(client, "_zv_tans_required", None)
    if cached is None or cached[0] is not hipins:
        table: dict[str, Any] = {}
        for requirement in hipins.parameter.transaction_tans_required:
            table.setdefault(requirement.transaction, requirement.tan_required)  # the first entry counts
        cached = client._zv_tans_required = (hipins, table)
    return bool(cached[1].get(command_segment.header.type, False))


@contextmanager
def signing_with_tan(client: Any, tan: str) -> Iterator[None]:
    """The next message goes out signed with this TAN, and only the next one."""
    client._pending_tan = tan
    try:
        yield
    finally:
        client._pending_tan = None


def highest_supported(client: Any, *segment_classes: type) -> type | None:
    """The highest of the segment versions the bank announces, or None when it
    announces none of them."""
    try:
        return client._find_highest_supported_command(*segment_classes)
    except Exception:  # FinTSUnsupportedOperation, or parameter data too odd to compare
        return None


def account_of(segment_class: type, sepa_account: Any) -> Any:
    """The account field of a segment class (KTI1 or an older account type,
    depending on the version) filled from a SEPA account."""
    return segment_class._fields["account"].type.from_sepa_account(sepa_account)
