"""TAN media (HKTAB): when the bank's TAN method wants the medium named in every
HKTAN (several media, description required), the connector asks the bank for
the user's media once, in the synchronisation dialog, and the user picks one
when there are several. The choice is kept with the connection's FinTS state
(python-fints stores it as `selected_tan_medium`)."""

from __future__ import annotations

import logging
from typing import Any

logger = logging.getLogger("zentavo.fints")


def medium_needed(client: Any) -> bool:
    """True when the current method wants a medium named and none is chosen yet."""
    try:
        return bool(client.is_tan_media_required()) and not client.selected_tan_medium
    except (KeyError, AttributeError):  # no method chosen or odd parameter data
        return False


def media_request(client: Any) -> Any:
    """HKTAB in the highest version the bank supports (4 when it names none)."""
    from fints.formals import TANMediaClass4, TANMediaType2
    from fints.segments.auth import HKTAB4, HKTAB5

    from app.banking.fints import library

    segment = (library.highest_supported(client, HKTAB4, HKTAB5) if client.bpd.segments else None) or HKTAB4
    return segment(tan_media_type=TANMediaType2.ALL, tan_media_class=str(TANMediaClass4.ALL))


def media_names(message: Any) -> list[str]:
    """The names of the active media in the bank's HITAB; entries without a name are skipped."""
    names: list[str] = []
    for hitab in message.find_segments("HITAB"):
        for medium in getattr(hitab, "tan_media_list", None) or []:
            name = (getattr(medium, "tan_medium_name", None) or "").strip()
            if name and name not in names:
                names.append(name)
    return names
