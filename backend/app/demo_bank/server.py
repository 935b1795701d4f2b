"""HTTP(S) front of the test bank, started in a thread on a free loopback port.

    with running_bank(tls=True) as tb:
        tb.bank.behaviour.tan = "decoupled"
        ... connect to tb.url, trusting tb.ca_file ...
        assert len(tb.bank.received_orders) == 1
"""

from __future__ import annotations

import base64
import binascii
import contextlib
import datetime
import ipaddress
import socket
import ssl
import tempfile
import threading
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from app.demo_bank.bank import Bank, Behaviour

MAX_BODY = 16 * 1024 * 1024


def make_certificate(folder: Path) -> tuple[Path, Path]:
    """A self-signed certificate for 127.0.0.1 and localhost; the PEM doubles as the CA file."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Zentavo Testbank")])
    now = datetime.datetime.now(datetime.UTC)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                        x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    cert_path, key_path = folder / "testbank.pem", folder / "testbank.key"
    cert_path.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    key_path.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    key_path.chmod(0o600)
    return cert_path, key_path


class _Handler(BaseHTTPRequestHandler):
    """One client connection. HTTP/1.1 keeps it open between messages, as the
    servers of banks do; an answer's headers and body go out together in one
    write when it is complete (the buffer holds the largest statement page),
    at once, without the Nagle delay."""

    server_version = "ZentavoTestbank/1"
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    wbufsize = 4 * 1024 * 1024

    def do_POST(self):  # noqa: N802 - http.server's name
        bank: Bank = self.server.bank
        if self.server.delay:
            self.server.delay_event.wait(self.server.delay)
        if bank.behaviour.redirect_to:
            self.send_response(302)
            self.send_header("Location", bank.behaviour.redirect_to)
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.close_connection = True  # the request's body stays unread
            return
        length = int(self.headers.get("Content-Length") or 0)
        if length <= 0 or length > MAX_BODY:
            self.send_error(400)
            return
        try:
            body = base64.b64decode(self.rfile.read(length), validate=True)
        except (binascii.Error, ValueError):
            self.send_error(400)
            return
        answer = base64.b64encode(bank.handle(body))
        fault, seconds = bank.take_fault()
        if fault == "delay":
            bank.end_released.wait(seconds)
            with bank.lock:
                bank.ended_dialogs += 1
        if fault == "drop":  # executed, but the connection closes without an answer
            self.close_connection = True
            return
        if fault == "http500":
            self.send_error(500)
            return
        if fault == "garbled":
            answer = b"<html>Wartungsarbeiten</html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        if fault == "half":
            self.wfile.write(answer[: len(answer) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(answer)

    def log_message(self, format, *args):  # quiet
        pass


class _Server(ThreadingHTTPServer):
    def __init__(self, *args, **kwargs):
        self._connections: set = set()
        self._connections_lock = threading.Lock()
        super().__init__(*args, **kwargs)

    def process_request_thread(self, request, client_address):
        with self._connections_lock:
            self._connections.add(request)
        try:
            super().process_request_thread(request, client_address)
        finally:
            with self._connections_lock:
                self._connections.discard(request)

    def close_connections(self) -> None:
        """Ends the kept client connections: a stopped bank answers nothing more."""
        with self._connections_lock:
            connections = list(self._connections)
        for request in connections:
            with contextlib.suppress(OSError):
                request.shutdown(socket.SHUT_RDWR)

    def handle_error(self, request, client_address):
        import sys

        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return  # the client gave up waiting (a time-out test); nothing to report
        super().handle_error(request, client_address)


@dataclass
class RunningBank:
    bank: Bank
    url: str
    ca_file: str | None
    server: ThreadingHTTPServer

    @property
    def behaviour(self) -> Behaviour:
        return self.bank.behaviour

    @property
    def received_orders(self):
        return self.bank.received_orders

    def slow_down(self, seconds: float) -> None:
        """Every answer waits this long (for time-out tests); 0 switches it off."""
        self.server.delay = seconds
        if not seconds:
            self.server.delay_event.set()
            self.server.delay_event = threading.Event()


@contextlib.contextmanager
def running_bank(*, tls: bool = True, port: int = 0, behaviour: Behaviour | None = None,
                 host: str = "127.0.0.1"):
    bank = Bank(behaviour)
    server = _Server((host, port), _Handler)
    server.daemon_threads = True
    server.bank = bank
    server.delay = 0
    server.delay_event = threading.Event()
    ca_file = None
    with tempfile.TemporaryDirectory(prefix="zv-testbank-") as tmp:
        if tls:
            cert, key = make_certificate(Path(tmp))
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
            ca_file = str(cert)
        scheme = "https" if tls else "http"
        url = f"{scheme}://{host}:{server.server_address[1]}/fints"
        bank.url = url
        thread = threading.Thread(target=server.serve_forever, name="fints-testbank", daemon=True)
        thread.start()
        try:
            yield RunningBank(bank, url, ca_file, server)
        finally:
            server.delay_event.set()
            server.shutdown()
            server.server_close()
            server.close_connections()
