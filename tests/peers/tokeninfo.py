#!/usr/bin/python3
"""A loopback HTTPS stand-in for an OAuth token-information endpoint, for dovecot's oauth2 passdb.

  tokeninfo.py CERT KEY PORTFILE TOKEN=EMAIL...

GET /tokeninfo?access_token=T answers 200 {"email": ..., "active": true} for a known token and
401 {"error": "invalid_token"} otherwise. The chosen port is written to PORTFILE.
"""
import http.server
import json
import ssl
import sys
import urllib.parse


def main():
    cert, key, port_file = sys.argv[1:4]
    tokens = dict(a.split("=", 1) for a in sys.argv[4:])

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            token = urllib.parse.parse_qs(url.query).get("access_token", [""])[0]
            if not token:
                auth = self.headers.get("Authorization", "")
                if auth.startswith("Bearer "):
                    token = auth[7:]
            if url.path == "/tokeninfo" and token in tokens:
                status, body = 200, {"email": tokens[token], "active": True, "expires_in": 3600}
            else:
                status, body = 401, {"error": "invalid_token"}
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
