#!/usr/bin/python3
"""A loopback HTTPS fake of web sites (home pages, icons, logos) for the sender-logo tests.

Usage: site_fake.py CERT KEY DIR. Listens on 127.0.0.1 with a port chosen by the system and
prints "PORT <n>" once it accepts connections; ends when its standard input closes.

Answers from DIR/routes.json, read anew for every request: an object whose keys are
"<host><path>" (the Host header without its port) and whose values are
{"status": n, "headers": [[name, value], ...], "body_b64": "...", "cut": n (optional)}; other
routes answer 404. A route with "cut" announces its whole body but sends only its first n bytes.
Appends "<host><path>" to DIR/requests.log for every request and a line to DIR/connections.log
for every accepted connection, so tests can tell that nothing reached it.
"""
import base64
import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[3]
lock = threading.Lock()


def log(name, line):
    with lock:
        with open(os.path.join(DIR, name), "a") as f:
            f.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        host = self.headers.get("Host") or ""
        if ":" in host:
            host = host.rsplit(":", 1)[0]
        key = host + self.path
        log("requests.log", key)
        try:
            with open(os.path.join(DIR, "routes.json")) as f:
                routes = json.load(f)
        except OSError:
            routes = {}
        route = routes.get(key)
        if route is None:
            route = {"status": 404, "headers": [], "body_b64": ""}
        body = base64.b64decode(route.get("body_b64", ""))
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        # "cut": announce the whole body but send only its first bytes, then hang up.
        if "cut" in route:
            self.wfile.write(body[:route["cut"]])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that stop reading early (size limits) are expected

    def get_request(self):
        sock, addr = self.socket.accept()
        log("connections.log", "accepted")
        return self.context.wrap_socket(sock, server_side=True), addr


def main():
    server = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[1], sys.argv[2])
    server.context = ctx
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
