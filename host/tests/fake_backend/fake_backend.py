#!/usr/bin/python3
"""Stands in for the backend's interpreter in host tests.

The host starts it as `<ZV_PYTHON> -m uvicorn app.main:app --host H --port P
--no-access-log`. ZV_FAKE_MODE chooses the behaviour: "ok" (health 200),
"503" (health always 503) or "silent" (never listens). Every start and every
request is appended as one JSON line to the file named by ZV_FAKE_LOG.
"""
import json
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = os.environ.get("ZV_FAKE_LOG")
FALLBACK_PAGE = """<!doctype html><title>Backend</title><p>Backend-Seite</p><script>
function tell(data) {
  fetch('/api/test/report', { method: 'POST', body: JSON.stringify(data) });
}
var bridge = window.__ZV_BRIDGE__;
if (!bridge) tell({ bridge: false });
else bridge.core.invoke('get_backend_url').then(
  function (value) { tell({ bridge: true, ok: true, value: value }); },
  function (error) { tell({ bridge: true, ok: false, error: error }); });
</script>"""
MODE = os.environ.get("ZV_FAKE_MODE", "ok")


def record(entry):
    if not LOG:
        return
    with open(LOG, "a", encoding="utf-8") as log:
        log.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _cors(self):
        origin = self.headers.get("Origin")
        if origin:
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Access-Control-Allow-Credentials", "true")
            self.send_header("Vary", "Origin")

    def _answer(self, status, body=b"{}", content_type="application/json", headers=()):
        self.send_response(status)
        self._cors()
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _record(self, body=None):
        record({"event": "request", "method": self.command, "path": self.path,
                "origin": self.headers.get("Origin"), "cookie": self.headers.get("Cookie"),
                "body": body})

    def do_OPTIONS(self):
        self._record()
        self.send_response(204)
        self._cors()
        self.send_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE")
        self.send_header("Access-Control-Allow-Headers",
                         self.headers.get("Access-Control-Request-Headers", ""))
        self.end_headers()

    def do_GET(self):
        if self.path == "/api/health":
            return self._answer(200 if MODE == "ok" else 503)
        self._record()
        if self.path == "/api/test/set-cookie":
            return self._answer(200, headers=[("Set-Cookie", "zv_test=keks42; Path=/; Max-Age=3600; HttpOnly")])
        if self.path == "/api/test/scenario":
            scenario = os.environ.get("ZV_FAKE_SCENARIO", "normal")
            return self._answer(200, json.dumps({"scenario": scenario}).encode())
        if self.path == "/api/transactions/7/proof-pdf":
            return self._answer(200, b"%PDF-1.4 Buchungsbeleg", "application/pdf",
                                headers=[("Content-Disposition", 'attachment; filename="buchung-7.pdf"')])
        if self.path == "/api/test/broken-download":
            # Promises far more than it sends, then hangs up.
            self.send_response(200)
            self.send_header("Content-Type", "application/pdf")
            self.send_header("Content-Disposition", 'attachment; filename="abbruch.pdf"')
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"%PDF-1.4 abgebrochen")
            self.wfile.flush()
            self.close_connection = True
            return
        if self.path.startswith("/api/"):
            return self._answer(200)
        # The page the window falls back to; it tries the host bridge and tells us.
        self._answer(200, FALLBACK_PAGE.encode(), "text/html; charset=utf-8")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length).decode("utf-8", "replace")
        try:
            body = json.loads(raw)
        except ValueError:
            body = raw
        self._record(body)
        self._answer(200)


def main():
    args = sys.argv[1:]
    record({"event": "start", "pid": os.getpid(), "argv": args, "cwd": os.getcwd(),
            "data_dir": os.environ.get("ZV_DATA_DIR"),
            "unbuffered": os.environ.get("PYTHONUNBUFFERED")})
    if MODE == "silent":
        while True:
            time.sleep(3600)
    port = int(args[args.index("--port") + 1])
    ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()


if __name__ == "__main__":
    main()
