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
import logging
import ssl
import threading
from urllib.parse import urlsplit

from app.banking.connector import BankError, BankErrorCode
from app.core.loopback import is_loopback_host

logger = logging.getLogger(__name__)

SEND_LOCK = threading.RLock()

UNREACHABLE_MESSAGE = "Der FinTS-Server der Bank ist nicht erreichbar."
TIMEOUT_MESSAGE = "Die Bank hat nicht rechtzeitig geantwortet (Zeitüberschreitung)."
CLOSED_MESSAGE = "Die Bank hat die Verbindung beendet, ohne zu antworten."
INCOMPLETE_MESSAGE = "Die Antwort der Bank kam unvollständig an (Verbindung abgebrochen)."
DAMAGED_MESSAGE = "Die Antwort der Bank war beschädigt (keine lesbare FinTS-Nachricht)."
_MAX_REPLY_BYTES = 64 * 1024 * 1024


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


def request_left(exc: BaseException) -> bool:
    """False only when the request provably never left this machine: no
    connection was made (refused, name not resolved, connect time-out) or the
    TLS handshake failed, both before a byte of the request was written."""
    import requests
    from urllib3.exceptions import ConnectTimeoutError, MaxRetryError, NewConnectionError
    from urllib3.exceptions import SSLError as Urllib3SSLError

    if isinstance(exc, (requests.exceptions.ConnectTimeout, requests.exceptions.SSLError, ssl.SSLError)):
        return False
    seen: set[int] = set()
    current: BaseException | None = exc
    while current is not None and id(current) not in seen:
        seen.add(id(current))
        if isinstance(current, (NewConnectionError, ConnectTimeoutError, Urllib3SSLError, ssl.SSLError)):
            return False
        if isinstance(current, MaxRetryError) and current.reason is not None:
            current = current.reason
            continue
        nested = next((a for a in getattr(current, "args", ()) if isinstance(a, BaseException)), None)
        current = nested or current.__cause__ or current.__context__
    return True


def _caused_by_timeout(exc: BaseException) -> bool:
    import socket

    from urllib3.exceptions import ReadTimeoutError

    seen: set[int] = set()
    current: BaseException | None = exc
    while current is not None and id(current) not in seen:
        seen.add(id(current))
        if isinstance(current, (ReadTimeoutError, socket.timeout, TimeoutError)):
            return True
        nested = next((a for a in getattr(current, "args", ()) if isinstance(a, BaseException)), None)
        current = nested or getattr(current, "reason", None) or current.__cause__ or current.__context__
    return False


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
    """Posts base64-encoded FinTS messages; one per bank job."""

    def __init__(self, url: str, *, timeout: float, ca_file: str | None = None) -> None:
        import requests

        self.url = check_server_url(url)
        self.timeout = timeout
        self.session = requests.Session()
        self.session.trust_env = False  # no proxy or netrc from the environment
        # a certificate bundle of its own only when configured; else the system's
        self.verify: str | bool = ca_file or True

    def post(self, body: bytes) -> bytes:
        import requests

        try:
            reply = self.session.post(
                self.url, data=base64.b64encode(body), headers={"Content-Type": "text/plain"},
                timeout=self.timeout, allow_redirects=False, verify=self.verify, stream=True,
            )
        except requests.exceptions.SSLError as exc:
            logger.warning("FinTS TLS failure to %s: %s", self.url, exc)
            raise BankError("Die sichere Verbindung zur Bank ist fehlgeschlagen (Zertifikat nicht "
                            "vertrauenswürdig oder TLS-Fehler).", BankErrorCode.TLS) from None
        except (requests.RequestException, OSError, ssl.SSLError) as exc:
            if not request_left(exc):
                logger.warning("FinTS server %s not reachable: %s", self.url, exc)
                raise BankError(UNREACHABLE_MESSAGE, BankErrorCode.UNREACHABLE) from None
            raise self._lost(exc) from None
        try:
            if 300 <= reply.status_code < 400:
                logger.warning("FinTS server %s answered with redirect %s; not followed",
                               self.url, reply.status_code)
                raise BankError("Der FinTS-Server leitet auf eine andere Adresse um. Bitte die "
                                "FinTS-URL des Bank-Zugangs prüfen.", BankErrorCode.REDIRECT)
            if not 200 <= reply.status_code < 300:
                logger.warning("FinTS server %s answered HTTP %s", self.url, reply.status_code)
                raise BankError(f"Der FinTS-Server der Bank antwortet mit einem Fehler (HTTP "
                                f"{reply.status_code}).", BankErrorCode.HTTP_STATUS)
            raw = reply.raw.read(_MAX_REPLY_BYTES + 1, decode_content=True)
        except BankError:
            raise
        except Exception as exc:  # urllib3, http.client and socket errors while the answer arrives
            raise self._lost(exc, reading=True) from None
        finally:
            reply.close()
        if len(raw) > _MAX_REPLY_BYTES:
            raise BankError("Die Antwort der Bank ist zu groß.", BankErrorCode.REPLY_TOO_LARGE)
        try:
            return base64.b64decode(b"".join(raw.split()), validate=True)
        except (binascii.Error, ValueError):
            logger.warning("FinTS reply from %s is no base64 (%d bytes)", self.url, len(raw))
            raise BankError(DAMAGED_MESSAGE, BankErrorCode.BAD_REPLY) from None

    def _lost(self, exc: BaseException, *, reading: bool = False) -> BankError:
        """The failure of a request that had begun to go out."""
        import requests

        if isinstance(exc, requests.exceptions.Timeout) or _caused_by_timeout(exc):
            logger.warning("FinTS request to %s timed out after %ss", self.url, self.timeout)
            return BankError(TIMEOUT_MESSAGE, BankErrorCode.TIMEOUT)
        logger.warning("FinTS connection to %s lost %s: %s", self.url,
                       "while the answer arrived" if reading else "after sending", type(exc).__name__)
        if reading:
            return BankError(INCOMPLETE_MESSAGE, BankErrorCode.INCOMPLETE_REPLY)
        return BankError(CLOSED_MESSAGE, BankErrorCode.CONNECTION_LOST)

    def close(self) -> None:
        self.session.close()


class LockedConnection:
    """The `connection` object python-fints expects: `send(message)` returns the
    parsed bank message. Serialised process-wide by SEND_LOCK."""

    def __init__(self, transport: FintsTransport) -> None:
        self.transport = transport
        self.url = transport.url

    def send(self, msg):
        from fints.message import FinTSInstituteMessage

        with SEND_LOCK:
            body = msg.render_bytes()
            answer = self.transport.post(body)
            try:
                return FinTSInstituteMessage(segments=answer)
            except Exception as exc:  # the library raises plain ValueErrors on syntax
                logger.warning("FinTS reply could not be parsed: %s", type(exc).__name__, exc_info=True)
                raise BankError(DAMAGED_MESSAGE, BankErrorCode.BAD_REPLY) from None
