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

BLOCK = 256 * 1024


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
            path = os.path.join(root, route["body_file"])
            size = os.path.getsize(path)
            body = open(path, "rb")
        else:
            data = route.get("body", "").encode()
            size = len(data)
            body = None
        self.send_response(route.get("status", 200))
        if route.get("content_length", True):
            self.send_header("Content-Length", str(size))
        self.end_headers()
        stop_after = route.get("stall_after", route.get("close_after"))
        sent = 0
        try:
            if body is None:
                chunk = data if stop_after is None else data[:stop_after]
                self.wfile.write(chunk)
                sent = len(chunk)
            else:
                with body:
                    while stop_after is None or sent < stop_after:
                        want = BLOCK if stop_after is None else min(BLOCK, stop_after - sent)
                        chunk = body.read(want)
                        if not chunk:
                            break
                        self.wfile.write(chunk)
                        sent += len(chunk)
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

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.log_lock = threading.Lock()
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
