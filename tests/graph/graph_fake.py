#!/usr/bin/python3
"""A loopback HTTPS fake of the Microsoft Graph mail interface and the Gmail send-as settings.

Usage: graph_fake.py CERT KEY. Listens on 127.0.0.1 with a port chosen by the system and prints
"PORT <n>" on standard output once it accepts connections.

It answers from a script that the test sets before each case:

  POST /_control/script  {"METHOD /path?query": [answer, ...], ...}
      Each answer is {"status": 200, "headers": {...}, "json": value} or {"body": "text"}, or
      {"hang": true} (never answers), {"gzipSpaces": N} ("{}" and N spaces, sent gzip-encoded),
      {"trickle": ["{", "}"], "interval": 0.1} (the body a
      piece at a time, each after the interval), optionally with "gate": N (held until N requests have
      been on the wire at once, so a test can see the most that are let through), or "holdBody": true
      (the head goes out at once, the body only after POST /_control/release). Answers are used in
      order; the last one repeats. The log and the in-flight high-water mark start afresh.
  GET  /_control/log     {"requests": [{"method", "path", "body", "authorization", "heldBodies"}...],
                          "maxInFlight": n}; heldBodies: bodies held back when the request came in
  GET  /_control/held?n=N  waits until N bodies are held back (at most 10 s) and answers {"held": n}
  POST /_control/release   sends every body held back so far

A request is in flight from its arrival until its head goes out: what a client waits on before it
can read anything.

A request that matches no scripted key is answered 404 with a Graph error body.
"""
import json
import ssl
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Condition()
state = {"script": {}, "used": {}, "log": [], "in_flight": 0, "max_in_flight": 0, "held": 0, "releases": 0}
# A held body goes out anyway after this long, so a client that waits for it cannot hang a test.
HOLD_LIMIT = 20


packed = {}


def gzip_spaces(n):
    """"{}" and then n spaces, gzip-encoded: a few hundred kilobytes on the wire that a client
    decodes to a JSON text as long as it likes."""
    with lock:
        if n not in packed:
            packer = zlib.compressobj(1, zlib.DEFLATED, 31)
            chunk = b" " * (1 << 20)
            parts = [packer.compress(b"{}")]
            left = n
            while left > 0:
                parts.append(packer.compress(chunk[:min(left, len(chunk))]))
                left -= len(chunk)
            parts.append(packer.flush())
            packed[n] = b"".join(parts)
        return packed[n]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _head_out(self):
        # Leaves the in-flight count before the head is written, so the count never trails what
        # the client may already have seen.
        if getattr(self, "_flying", False):
            self._flying = False
            with lock:
                state["in_flight"] -= 1

    def _send(self, status, body, headers=None, ctype="application/json", hold=False):
        data = body.encode() if isinstance(body, str) else body
        self._head_out()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if hold:
            self.wfile.flush()
            with lock:
                state["held"] += 1
                seen = state["releases"]
                lock.notify_all()
                lock.wait_for(lambda: state["releases"] != seen, timeout=HOLD_LIMIT)
                state["held"] -= 1
        self.wfile.write(data)

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _trickle(self, answer):
        chunks = [c.encode() for c in answer["trickle"]]
        self._head_out()
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(sum(len(c) for c in chunks)))
        self.end_headers()
        self.wfile.flush()
        for c in chunks:
            time.sleep(answer.get("interval", 0.1))
            self.wfile.write(c)
            self.wfile.flush()

    def _gzip_spaces(self, answer):
        self._send(answer.get("status", 200), gzip_spaces(answer["gzipSpaces"]), {"Content-Encoding": "gzip"})

    def _control(self):
        if self.command == "POST" and self.path == "/_control/script":
            script = json.loads(self._body() or b"{}")
            for answers in script.values():
                for answer in answers:
                    if "gzipSpaces" in answer:
                        gzip_spaces(answer["gzipSpaces"])  # packed now, not while a client waits
            with lock:
                state["script"] = script
                state["used"] = {}
                state["log"] = []
                state["max_in_flight"] = 0
            self._send(200, "{}")
        elif self.command == "GET" and self.path == "/_control/log":
            with lock:
                out = {"requests": list(state["log"]), "maxInFlight": state["max_in_flight"]}
            self._send(200, json.dumps(out))
        elif self.command == "GET" and self.path.startswith("/_control/held?n="):
            want = int(self.path.split("=", 1)[1])
            with lock:
                lock.wait_for(lambda: state["held"] >= want, timeout=10)
                held = state["held"]
            self._send(200, json.dumps({"held": held}))
        elif self.command == "POST" and self.path == "/_control/release":
            self._body()
            with lock:
                state["releases"] += 1
                lock.notify_all()
            self._send(200, "{}")
        else:
            self._send(404, "{}")

    def _answer(self):
        body = self._body()
        key = self.command + " " + self.path
        with lock:
            state["log"].append({"method": self.command, "path": self.path,
                                 "body": body.decode("utf-8", "replace"),
                                 "authorization": self.headers.get("Authorization", ""), "t": time.monotonic(),
                                 "heldBodies": state["held"]})
            answers = state["script"].get(key)
            if answers:
                i = state["used"].get(key, 0)
                state["used"][key] = i + 1
                answer = answers[min(i, len(answers) - 1)]
            else:
                answer = {"status": 404, "json": {"error": {"code": "ErrorItemNotFound",
                                                            "message": "The specified object was not found in the store."}}}
            state["in_flight"] += 1
            self._flying = True
            state["max_in_flight"] = max(state["max_in_flight"], state["in_flight"])
            lock.notify_all()
            gate = answer.get("gate")
            if gate:
                lock.wait_for(lambda: state["max_in_flight"] >= gate, timeout=10)
        try:
            if answer.get("hang"):
                threading.Event().wait(120)
                return
            if "trickle" in answer:
                self._trickle(answer)
                return
            if "gzipSpaces" in answer:
                self._gzip_spaces(answer)
                return
            if "json" in answer:
                body = json.dumps(answer["json"])
            else:
                body = answer.get("body", "")
            self._send(answer.get("status", 200), body, answer.get("headers"), hold=answer.get("holdBody", False))
        finally:
            self._head_out()

    def _dispatch(self):
        if self.path.startswith("/_control/"):
            self._control()
        else:
            self._answer()

    do_GET = _dispatch
    do_POST = _dispatch
    do_DELETE = _dispatch
    do_PATCH = _dispatch


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
