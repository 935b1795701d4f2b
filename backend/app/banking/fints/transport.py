"""HTTP transport to the bank's FinTS server.

- Only `https` with certificate checks; plain `http` only to loopback hosts
  (127.0.0.0/8, [::1], localhost), which the tests use.
- Every request has a time-out; redirects are never followed.
- Sent or not sent is decided by what left the machine: only a failure
  before the request went out (connection refused, name not resolved, TLS
  handshake, connect time-out) is `unreachable`/`tls`. Everything after the
  request began to go out (reset, closed without answer, read time-out, half
  or garbled answer, HTTP 5xx) may have reached the bank and carries a code of
  its own, which the payment outcome reads as "status unknown".
- One process-wide lock: python-fints keeps no locks and flips class-level
  state while it renders a message, so every FinTS send in this process
  (message build, network round trip, parse) runs under `SEND_LOCK`.
- The library's `fints.connection` logger writes whole messages (with PIN and
  TAN) at DEBUG; it is held at WARNING here, whatever a caller configures.
"""

from __future__ import annotations

import base64
import binascii
import http.client
import logging
import select
import socket
import ssl
import threading
from urllib.parse import urlsplit

from app.banking.connector import BankError, BankErrorCode
from app.banking.fints import library
from app.core.loopback import is_loopback_host

logger = logging.getLogger(__name__)

SEND_LOCK = threading.RLock()

UNREACHABLE_MESSAGE = "Der FinTS-Server der Bank ist nicht erreichbar."
TIMEOUT_MESSAGE = "Die Bank hat nicht rechtzeitig geantwortet (Zeitüberschreitung)."
CLOSED_MESSAGE = "Die Bank hat die Verbindung beendet, ohne zu antworten."
INCOMPLETE_MESSAGE = "Die Antwort der Bank kam unvollständig an (Verbindung abgebrochen)."
DAMAGED_MESSAGE = "Die Antwort der Bank war beschädigt (keine lesbare FinTS-Nachricht)."
_MAX_REPLY_BYTES = 64 * 1024 * 1024
# the headers banks have seen from this client before, without compression
_HEADERS = {"Content-Type": "text/plain", "Accept": "*/*", "Accept-Encoding": "identity", "Connection": "keep-alive"}


class _AtLeastWarning(logging.Filter):
    def filter(self, record: logging.LogRecord) -> bool:
        return record.levelno >= logging.WARNING


def hold_library_loggers() -> None:
    """Keeps the library's message dumps out of every log, even when a caller
    lowers the level later (the filter drops anything under WARNING)."""
    for name in ("fints.connection", "fints.dialog"):
        lib_logger = logging.getLogger(name)
        lib_logger.setLevel(logging.WARNING)
        if not any(isinstance(f, _AtLeastWarning) for f in lib_logger.filters):
            lib_logger.addFilter(_AtLeastWarning())


hold_library_loggers()


def check_server_url(url: str | None) -> str:
    """The bank address as it may be used, or BankError with a German message."""
    text = (url or "").strip()
    if not text:
        raise BankError("Für diesen Bank-Zugang ist keine FinTS-URL eingetragen.", BankErrorCode.URL_MISSING)
    try:
        parts = urlsplit(text)
        host = parts.hostname or ""
        parts.port  # noqa: B018 - raises on a malformed port
    except ValueError:
        raise BankError("Die FinTS-URL ist ungültig.", BankErrorCode.URL_INVALID) from None
    if not host or parts.username or parts.password:
        raise BankError("Die FinTS-URL ist ungültig.", BankErrorCode.URL_INVALID)
    if parts.scheme == "https":
        return text
    if parts.scheme == "http" and is_loopback_host(host):
        return text
    raise BankError("Die FinTS-URL muss mit https:// beginnen (verschlüsselte Verbindung).", BankErrorCode.URL_INSECURE)


class FintsTransport:
    """Posts base64-encoded FinTS messages over one connection that is kept
    open between the messages of a job, as the bank allows.

    Python's own HTTP client (`http.client`) carries the messages: the bank is
    one fixed address spoken to with one kind of request, and the general
    clients cost about a millisecond of CPU per message more, which a sync of a
    hundred statement pages pays a hundred times. Connecting (name lookup, TCP,
    TLS handshake) is a step of its own, so a failure there is known to have
    sent nothing. Each request leaves in one write (`_OneWrite`)."""

    def __init__(self, url: str, *, timeout: float, ca_file: str | None = None) -> None:
        self.url = check_server_url(url)
        self.timeout = timeout
        parts = urlsplit(self.url)
        self._host, self._port = parts.hostname or "", parts.port
        self._target = (parts.path or "/") + (f"?{parts.query}" if parts.query else "")
        # a certificate bundle of its own only when configured; else the one requests uses (certifi)
        self._tls = _tls_context(ca_file) if parts.scheme == "https" else None
        self._connection: http.client.HTTPConnection | None = None
        from requests.utils import default_user_agent  # python-fints' own HTTP client, already loaded

        self._headers = {**_HEADERS, "User-Agent": default_user_agent()}

    def post(self, body: bytes) -> bytes:
        connection = self._connected()
        try:
            connection.request("POST", self._target, body=base64.b64encode(body), headers=self._headers)
            reply = connection.getresponse()
        except Exception as exc:  # socket, TLS and HTTP errors after the request began to go out
            self.close()
            raise self._lost(exc) from None
        try:
            return self._answer(reply)
        except BankError:
            self.close()
            raise
        except Exception as exc:  # socket and HTTP errors while the answer arrives
            self.close()
            raise self._lost(exc, reading=True) from None
        finally:
            reply.close()
            if reply.will_close:
                self.close()

    def _connected(self) -> http.client.HTTPConnection:
        """The open connection, or a new one; what fails here never reached the bank."""
        connection = self._connection
        if connection is not None and connection.sock is not None and not _dropped(connection.sock):
            return connection
        self.close()
        if self._tls is not None:
            connection = _OneWriteHTTPS(self._host, self._port, timeout=self.timeout, context=self._tls)
        else:
            connection = _OneWriteHTTP(self._host, self._port, timeout=self.timeout)
        try:
            connection.connect()
        except ssl.SSLError as exc:
            connection.close()
            logger.warning("FinTS TLS failure to %s: %s", self.url, exc)
            raise BankError("Die sichere Verbindung zur Bank ist fehlgeschlagen (Zertifikat nicht "
                            "vertrauenswürdig oder TLS-Fehler).", BankErrorCode.TLS) from None
        except (OSError, ValueError, http.client.HTTPException) as exc:  # refused, no such name, time-out
            connection.close()
            logger.warning("FinTS server %s not reachable: %s", self.url, exc)
            raise BankError(UNREACHABLE_MESSAGE, BankErrorCode.UNREACHABLE) from None
        self._connection = connection
        return connection

    def _answer(self, reply: http.client.HTTPResponse) -> bytes:
        if 300 <= reply.status < 400:
            logger.warning("FinTS server %s answered with redirect %s; not followed", self.url, reply.status)
            raise BankError("Der FinTS-Server leitet auf eine andere Adresse um. Bitte die "
                            "FinTS-URL des Bank-Zugangs prüfen.", BankErrorCode.REDIRECT)
        if not 200 <= reply.status < 300:
            logger.warning("FinTS server %s answered HTTP %s", self.url, reply.status)
            raise BankError(f"Der FinTS-Server der Bank antwortet mit einem Fehler (HTTP "
                            f"{reply.status}).", BankErrorCode.HTTP_STATUS)
        if reply.length is not None and reply.length > _MAX_REPLY_BYTES:
            raise BankError("Die Antwort der Bank ist zu groß.", BankErrorCode.REPLY_TOO_LARGE)
        # with a length, read() tells a cut-off answer (IncompleteRead); read(n) would hand back the part
        raw = reply.read() if reply.length is not None else reply.read(_MAX_REPLY_BYTES + 1)
        if len(raw) > _MAX_REPLY_BYTES:
            raise BankError("Die Antwort der Bank ist zu groß.", BankErrorCode.REPLY_TOO_LARGE)
        try:
            return base64.b64decode(b"".join(raw.split()), validate=True)
        except (binascii.Error, ValueError):
            logger.warning("FinTS reply from %s is no base64 (%d bytes)", self.url, len(raw))
            raise BankError(DAMAGED_MESSAGE, BankErrorCode.BAD_REPLY) from None

    def _lost(self, exc: BaseException, *, reading: bool = False) -> BankError:
        """The failure of a request that had begun to go out."""
        if isinstance(exc, TimeoutError):  # socket.timeout is TimeoutError
            logger.warning("FinTS request to %s timed out after %ss", self.url, self.timeout)
            return BankError(TIMEOUT_MESSAGE, BankErrorCode.TIMEOUT)
        logger.warning("FinTS connection to %s lost %s: %s", self.url,
                       "while the answer arrived" if reading else "after sending", type(exc).__name__)
        if reading:
            return BankError(INCOMPLETE_MESSAGE, BankErrorCode.INCOMPLETE_REPLY)
        return BankError(CLOSED_MESSAGE, BankErrorCode.CONNECTION_LOST)

    def close(self) -> None:
        connection, self._connection = self._connection, None
        if connection is not None:
            connection.close()


class _OneWrite:
    """`http.client` writes a request's headers and its body with two writes: two
    packets, and the bank's server wakes up twice per message. Held while the
    request is composed, the parts go out in one write."""

    _held: list[bytes] | None = None

    def request(self, method, url, body=None, headers={}, **kwargs):  # noqa: B006 - the library's signature
        self._held = []
        try:
            super().request(method, url, body=body, headers=headers, **kwargs)
            data = b"".join(self._held)
        finally:
            self._held = None
        super().send(data)

    def send(self, data):
        if self._held is None:
            super().send(data)
        else:  # the headers, then the body (always bytes here)
            self._held.append(data)


class _OneWriteHTTP(_OneWrite, http.client.HTTPConnection):
    pass


class _OneWriteHTTPS(_OneWrite, http.client.HTTPSConnection):
    pass


def _tls_context(ca_file: str | None) -> ssl.SSLContext:
    import certifi

    return ssl.create_default_context(cafile=ca_file or certifi.where())


def _dropped(sock: socket.socket) -> bool:
    """Whether the bank closed (or wrote to) a kept connection while it was idle:
    such a connection is not used again, so a message is never sent into it."""
    try:
        return bool(select.select([sock], [], [], 0)[0])
    except (OSError, ValueError):
        return True



class LockedConnection:
    """The `connection` object python-fints expects: `send(message)` returns the
    parsed bank message. Serialised process-wide by SEND_LOCK."""

    def __init__(self, transport: FintsTransport) -> None:
        self.transport = transport
        self.url = transport.url

    def send(self, msg):
        from fints.message import FinTSInstituteMessage

        with SEND_LOCK:
            body = library.rendered(msg)
            answer = self.transport.post(body)
            try:
                return FinTSInstituteMessage(segments=answer)
            except Exception as exc:  # the library raises plain ValueErrors on syntax
                logger.warning("FinTS reply could not be parsed: %s", type(exc).__name__, exc_info=True)
                raise BankError(DAMAGED_MESSAGE, BankErrorCode.BAD_REPLY) from None
