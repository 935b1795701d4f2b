#!/usr/bin/env python3
"""A stand-in for the package registry, for the update service's tests.

Serves the routes in ROOT/routes.json (re-read on every request) over HTTPS when
a certificate is given, else plain HTTP, on 127.0.0.1 only. Every request is
appended to ROOT/requests.jsonl with its path and Authorization header. Prints
the chosen port on the first line of standard output.

A route: {"status": 200, "body": "text" | "body_file": "name in ROOT",
          "content_length": true, "stall_after": bytes, "close_after": bytes}
Without content_length the body ends when the connection closes. stall_after
keeps the connection open and silent after that many bytes; close_after closes
it there, whatever the announced length.
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, root):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = root
        self.log_lock = threading.Lock()
        self.bodies = {}  # path -> (size, mtime, content)
        self.bodies_lock = threading.Lock()

    def file_body(self, path):
        """The file's content, read once while it stays unchanged: a registry
        answers from its cache on another machine, so the stand-in spends as
        little of the downloading machine's CPU as it can (one copy per answer)."""
        info = os.stat(path)
        with self.bodies_lock:
            cached = self.bodies.get(path)
            if cached is None or cached[:2] != (info.st_size, info.st_mtime_ns):
                with open(path, "rb") as f:
                    cached = (info.st_size, info.st_mtime_ns, f.read())
                self.bodies[path] = cached
            return cached[2]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # the connection closes after each answer

    def log_message(self, *args):
        pass

    def do_GET(self):
        root = self.server.root
        with self.server.log_lock, open(os.path.join(root, "requests.jsonl"), "a") as log:
            log.write(json.dumps({"path": self.path,
                                  "authorization": self.headers.get("Authorization")}) + "\n")
        try:
            with open(os.path.join(root, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "body_file" in route:
            data = self.server.file_body(os.path.join(root, route["body_file"]))
        else:
            data = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        if route.get("content_length", True):
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        stop_after = route.get("stall_after", route.get("close_after"))
        try:
            self.wfile.write(memoryview(data)[:stop_after])
            if "stall_after" in route:
                self.wfile.flush()
                time.sleep(30)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    server = Server(args.root)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
