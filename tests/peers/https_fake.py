#!/usr/bin/python3
"""A loopback HTTPS fake of an OAuth 2.0 token endpoint, plus an echo route for the HTTP client.

Usage: https_fake.py CERT KEY. Listens on 127.0.0.1 with a port chosen by the system and prints
"PORT <n>" on standard output once it accepts connections. Ends when its standard input closes.

Routes:
  POST /token   behaves by the form's refresh_token (or code):
                  rt-ok / code-ok    200, new tokens, with a new refresh token
                  rt-keep / code-keep 200 without refresh_token
                  rt-invalid / code-invalid  400 {"error":"invalid_grant"}
                  rt-described       400 with error and error_description
                  rt-html            500 with an HTML page
                  rt-badjson         200 with a body missing expires_in
                  rt-hang            never answers
                  rt-short           200 with expires_in 30
                  rt-slow            waits 0.3 s, then like rt-ok (concurrency tests)
                  rt-huge            200, gzip-encoded: new tokens followed by 64 MiB of spaces
  GET  /count   the number of POST /token requests so far, as text
  GET  /last    the form of the last POST /token, as JSON
  *    /echo    the method, path, headers and body of the request, as JSON
  GET  /redirect  302 to /echo
  GET  /status/N  answers status N with an empty body
"""
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
state = {"count": 0, "last": {}, "serial": 0}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body, ctype="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _echo(self):
        body = self._body()
        self._send(200, json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }))

    def do_GET(self):
        if self.path == "/count":
            with lock:
                self._send(200, str(state["count"]), "text/plain")
        elif self.path == "/last":
            with lock:
                self._send(200, json.dumps(state["last"]))
        elif self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/echo")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path.startswith("/status/"):
            self._send(int(self.path[len("/status/"):]), "", "text/plain")
        elif self.path.startswith("/echo"):
            self._echo()
        else:
            self._send(404, "{}")

    def do_DELETE(self):
        self._echo()

    def do_PUT(self):
        self._echo()

    def do_POST(self):
        if self.path.startswith("/echo"):
            return self._echo()
        if self.path != "/token":
            return self._send(404, "{}")
        form = dict(urllib.parse.parse_qsl(self._body().decode(), keep_blank_values=True))
        with lock:
            state["count"] += 1
            state["last"] = form
            state["serial"] += 1
            serial = state["serial"]
        what = form.get("refresh_token") or form.get("code") or ""
        kind = what.split("-", 1)[1] if "-" in what else what
        if kind == "slow":
            time.sleep(0.3)
            kind = "ok"
        if kind == "hang":
            time.sleep(3600)
            return
        if kind in ("ok", "short"):
            return self._send(200, json.dumps({
                "access_token": "at-%d" % serial, "token_type": "Bearer",
                "expires_in": 30 if kind == "short" else 3600,
                "refresh_token": "rt-ok", "scope": "mail openid", "id_token": "x.y.z"}))
        if kind == "huge":
            # A few kilobytes on the wire, 64 MiB once decoded.
            packer = zlib.compressobj(1, zlib.DEFLATED, 31)
            tokens = json.dumps({"access_token": "at-%d" % serial, "expires_in": 3600, "refresh_token": "rt-ok"})
            parts = [packer.compress(tokens.encode())]
            chunk = b" " * (1 << 20)
            for _ in range(64):
                parts.append(packer.compress(chunk))
            parts.append(packer.flush())
            data = b"".join(parts)
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if kind == "keep":
            return self._send(200, json.dumps({"access_token": "at-%d" % serial, "expires_in": 3600}))
        if kind == "invalid":
            return self._send(400, json.dumps({"error": "invalid_grant"}))
        if kind == "described":
            return self._send(400, json.dumps({"error": "invalid_client", "error_description": "Client is unknown."}))
        if kind == "html":
            return self._send(500, "<html><body>Oops</body></html>", "text/html")
        if kind == "badjson":
            return self._send(200, json.dumps({"access_token": "at"}))
        return self._send(400, json.dumps({"error": "unsupported_grant_type"}))


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # The test holds our standard input open; when it ends (even killed), so do we.
    threading.Thread(target=lambda: (sys.stdin.buffer.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
