#!/usr/bin/python3
"""A loopback SMTP server for tests (Debian's aiosmtpd), started by tests/peers/smtp.hpp.

Usage: smtp.py DIR CERT KEY. Listens on 127.0.0.1 on ports chosen by the system and prints one
line "<name> <port>" per listener, then "ready". Ends when its standard input closes.

Listeners:
  tls          implicit TLS; AUTH PLAIN, LOGIN and XOAUTH2
  starttls     plain, offers STARTTLS; AUTH PLAIN, LOGIN and XOAUTH2 (also before the upgrade)
  plain        plain, no STARTTLS; AUTH PLAIN, LOGIN and XOAUTH2
  login_only   implicit TLS; AUTH LOGIN only
  cram_only    implicit TLS; offers only a mechanism the client does not speak (CRAM-MD5)
  noauth       implicit TLS; offers no AUTH at all
  other_passwords  implicit TLS; AUTH PLAIN and LOGIN, but its users have other passwords than
               the dovecot peer's (alice / alice-smtp-secret): an IMAP login passes where this
               server refuses the same password

Users: alice / alice-secret (token "token-alice"), bob / bob "quoted" secret (token "token-bob"),
the same as the dovecot peer.
Recipients whose local part is "reject" are refused with 550; a message for a recipient whose
local part is "refuse-data" is refused with 554 once its data has been sent.

Every accepted message is written to DIR/mail/N.eml (the bytes as received), with DIR/mail/N.json
holding the listener, envelope sender, recipients, mechanism and user.
"""
import base64
import json
import os
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# The same users and passwords as the dovecot peer, so one stored password serves IMAP and SMTP.
USERS = {b"alice": b"alice-secret", b"bob": b"bob \"quoted\" secret"}
OTHER_USERS = {b"alice": b"alice-smtp-secret"}
TOKENS = {"token-alice": "alice", "token-bob": "bob"}

out_dir = sys.argv[1]
mail_dir = os.path.join(out_dir, "mail")
os.makedirs(mail_dir, exist_ok=True)
counter = {"n": 0}
lock = threading.Lock()


def authenticator_for(users):
    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and users.get(auth_data.login) == auth_data.password
        if ok:
            session.lp_mechanism = mechanism
            session.lp_user = auth_data.login.decode()
        # handled=False: the server answers 535 itself; True would leave the client waiting.
        return AuthResult(success=ok, handled=False)
    return authenticator


class Handler:
    def __init__(self, name):
        self.name = name

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@")[0] == "reject":
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if any(a.split("@")[0] == "refuse-data" for a in envelope.rcpt_tos):
            return "554 5.7.1 Message refused"
        with lock:
            counter["n"] += 1
            n = counter["n"]
        with open(os.path.join(mail_dir, "%d.eml" % n), "wb") as f:
            f.write(envelope.original_content)
        with open(os.path.join(mail_dir, "%d.json" % n), "w") as f:
            json.dump({
                "listener": self.name,
                "from": envelope.mail_from,
                "to": envelope.rcpt_tos,
                "mechanism": getattr(session, "lp_mechanism", None),
                "user": getattr(session, "lp_user", None),
            }, f)
        return "250 2.0.0 Message accepted for delivery"

    async def auth_XOAUTH2(self, server, args):
        try:
            if len(args) < 2:
                # No initial response: ask for it with an empty challenge.
                raw = await server.challenge_auth("")
                if not isinstance(raw, bytes):
                    return AuthResult(success=False, handled=False)
                text = raw.decode()
            else:
                text = base64.b64decode(args[1], validate=True).decode()
        except Exception:
            return AuthResult(success=False, handled=False)
        fields = dict(p.split("=", 1) for p in text.split("\x01") if "=" in p)
        token = fields.get("auth", "")
        user = TOKENS.get(token[len("Bearer "):]) if token.startswith("Bearer ") else None
        if user is None or fields.get("user") != user:
            return AuthResult(success=False, handled=False)
        server.session.lp_mechanism = "XOAUTH2"
        server.session.lp_user = user
        return AuthResult(success=True, handled=False)


class CramOnly(SMTP):
    async def auth_CRAM__MD5(self, _, args):
        return AuthResult(success=False, handled=False)


def controller(name, tls, starttls, exclude=(), server_class=SMTP, offer_auth=True, users=USERS):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(sys.argv[2], sys.argv[3])

    class Factory(Controller):
        def _trigger_server(self):
            # Bound to a port the system chose: learn it before the start-up probe connects.
            self.port = self.server.sockets[0].getsockname()[1]
            super()._trigger_server()

        def factory(self):
            kwargs = dict(
                hostname="larkpost-test",
                authenticator=authenticator_for(users) if offer_auth else None,
                auth_require_tls=False,
                auth_exclude_mechanism=list(exclude),
            )
            if starttls:
                kwargs["tls_context"] = ctx
            s = server_class(self.handler, **kwargs)
            if not offer_auth:
                s._auth_methods.clear()
            return s

    c = Factory(Handler(name), hostname="127.0.0.1", port=0,
                ssl_context=ctx if tls else None)
    return c


def main():
    listeners = [
        ("tls", dict(tls=True, starttls=False)),
        ("starttls", dict(tls=False, starttls=True)),
        ("plain", dict(tls=False, starttls=False)),
        ("login_only", dict(tls=True, starttls=False, exclude=("PLAIN", "XOAUTH2"))),
        ("cram_only", dict(tls=True, starttls=False, exclude=("PLAIN", "LOGIN", "XOAUTH2"), server_class=CramOnly)),
        ("noauth", dict(tls=True, starttls=False, offer_auth=False)),
        ("other_passwords", dict(tls=True, starttls=False, exclude=("XOAUTH2",), users=OTHER_USERS)),
    ]
    started = []
    for name, settings in listeners:
        c = controller(name, **settings)
        c.start()
        started.append(c)
        print(name, c.server.sockets[0].getsockname()[1], flush=True)
    print("ready", flush=True)
    try:
        sys.stdin.read()
    finally:
        for c in started:
            c.stop()


if __name__ == "__main__":
    main()
