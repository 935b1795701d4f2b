"""The answer to a request the HTTP server cannot parse (a request line or header
beyond its buffer, broken framing).

uvicorn answers those itself, before the app sees them, with a plain-text 400;
every other failure of this service is JSON with a German `detail`, which the page
shows. The server's answer is replaced by one in that shape. The backend runs on
uvicorn's h11 protocol (httptools is not installed).
"""

from __future__ import annotations

import json

UNPARSABLE = "Ungültige Anfrage: Adresse oder Kopfzeilen zu lang oder fehlerhaft"
_BODY = json.dumps({"detail": UNPARSABLE}, ensure_ascii=False).encode()


def _send_400_json(protocol, _msg: str) -> None:
    import h11

    headers = [(b"content-type", b"application/json"), (b"content-length", str(len(_BODY)).encode()),
               (b"connection", b"close")]
    for event in (h11.Response(status_code=400, headers=headers, reason=b"Bad Request"), h11.Data(data=_BODY),
                  h11.EndOfMessage()):
        protocol.transport.write(protocol.conn.send(event))
    protocol.transport.close()


def answer_unparsable_requests_in_json() -> None:
    from uvicorn.protocols.http.h11_impl import H11Protocol

    H11Protocol.send_400_response = _send_400_json
