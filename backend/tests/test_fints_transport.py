"""The FinTS transport over a kept connection: what the test bank (one
connection per message) never shows. A small HTTP/1.1 server stands in for a
bank that keeps connections open, closes them when idle, or cuts a chunked
answer short."""

from __future__ import annotations

import base64
import threading
from contextlib import contextmanager
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from app.banking.connector import BankError
from app.banking.fints.transport import FintsTransport

ANSWER = b"HNHBK:1:3+000000000100+300+0+1'"


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, handler) -> None:
        super().__init__(("127.0.0.1", 0), handler)
        self.closed = threading.Semaphore(0)

    def shutdown_request(self, request) -> None:
        super().shutdown_request(request)
        self.closed.release()  # the connection is closed on the server's side


@contextmanager
def bank_server(mode: str):
    connections: list[str] = []

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            connections.append(mode)

        def do_POST(self):  # noqa: N802 - http.server's name
            body = base64.b64decode(self.rfile.read(int(self.headers["Content-Length"])))
            answer = base64.b64encode(ANSWER + body)
            self.send_response(200)
            if mode == "cut_chunked":
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.wfile.write(b"%x\r\n%s" % (len(answer), answer[:10]))
                self.close_connection = True
                return
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
            # "closes_idle": the bank drops the connection after answering, without saying so
            self.close_connection = mode == "closes_idle"

        def log_message(self, format, *args):
            pass

    server = _Server(Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/fints", connections, server.closed
    finally:
        server.shutdown()
        server.server_close()


@pytest.mark.parametrize("mode, expected_connections", [("keeps", 1), ("closes_idle", 3)])
def test_messages_go_over_a_kept_connection_and_a_dropped_one_is_replaced_before_sending(mode,
                                                                                       expected_connections):
    with bank_server(mode) as (url, connections, closed):
        transport = FintsTransport(url, timeout=10)
        try:
            for number in range(3):
                assert transport.post(b"message %d" % number) == ANSWER + b"message %d" % number
                if mode == "closes_idle":  # the bank has let go of the connection before the next message
                    assert closed.acquire(timeout=10)
        finally:
            transport.close()
    assert len(connections) == expected_connections


def test_a_chunked_answer_cut_short_is_incomplete():
    with bank_server("cut_chunked") as (url, _, _closed):
        transport = FintsTransport(url, timeout=10)
        with pytest.raises(BankError) as failure:
            transport.post(b"message")
        transport.close()
    assert failure.value.code == "incomplete_reply"


def test_a_request_leaves_in_one_write():
    """Headers and body in one write: the bank's server is woken once per message."""
    with bank_server("keeps") as (url, _connections, _closed):
        transport = FintsTransport(url, timeout=10)
        try:
            writes = []
            transport.post(b"first")  # connects
            transport._connection.sock = _Counting(transport._connection.sock, writes)
            assert transport.post(b"second message") == ANSWER + b"second message"
            assert len(writes) == 1 and writes[0].startswith(b"POST ") and writes[0].endswith(
                base64.b64encode(b"second message"))
        finally:
            transport.close()


class _Counting:
    """A socket that records what is written through it."""

    def __init__(self, sock, writes: list) -> None:
        self._sock, self._writes = sock, writes

    def sendall(self, data) -> None:
        self._writes.append(bytes(data))
        self._sock.sendall(data)

    def __getattr__(self, name):
        return getattr(self._sock, name)
