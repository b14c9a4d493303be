#!/usr/bin/python3
"""A private dovecot 2.3 IMAP server on loopback, for tests.

  dovecot.py start DIR [SEPARATOR]
                         configure and start an instance in DIR (which must exist and be empty),
                         with SEPARATOR ("/" by default) as the hierarchy delimiter; prints
                         "key value" lines: host, imap_port (plain + STARTTLS),
                         imaps_port (implicit TLS), pid, ca_pem, user NAME PASSWORD MAILDIR ...
  dovecot.py stop DIR    stop the instance by the PID in its master.pid, and wait for it
  dovecot.py deliver DIR USER FILE [FOLDER]
                         put the message in FILE into USER's maildir (INBOX or FOLDER)

Users log in with LOGIN or AUTHENTICATE PLAIN (plain text logins are allowed on the plain port),
or with AUTHENTICATE XOAUTH2 / OAUTHBEARER and the access token "token-NAME": dovecot's oauth2
passdb checks tokens against tokeninfo.py, a loopback HTTPS fake (any other token is refused).
The inbox namespace has the special-use folders Sent, Drafts, Trash, Junk and Archive.
Settings in the environment variable DOVECOT_EXTRA_CONF are added to the configuration (for
example "mail_max_keyword_length = 5", which makes the server refuse keywords such as flag colours).
A user's sessions are logged, one stamped .in/.out pair per login, in DIR/rawlog/USER when the test
makes that folder (writable by the mail processes' user).
"""
import os
import pwd
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
USERS = [("alice", "alice-secret"), ("bob", "bob \"quoted\" secret")]
SPECIAL = [("Drafts", "\\Drafts"), ("Sent", "\\Sent"), ("Trash", "\\Trash"), ("Junk", "\\Junk"),
           ("Archive", "\\Archive")]


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def mail_owner():
    """As root, dovecot runs mail processes as the users' uid: use nobody's."""
    if os.getuid() == 0:
        pw = pwd.getpwnam("nobody")
        return pw.pw_uid, pw.pw_gid
    return os.getuid(), os.getgid()


def maildir_of(base, user):
    return os.path.join(base, "home", user, "Maildir")


def chown_tree(path, uid, gid):
    for root, dirs, files in os.walk(path):
        os.chown(root, uid, gid)
        for f in files:
            os.chown(os.path.join(root, f), uid, gid)


def start(base, separator="/"):
    base = os.path.abspath(base)
    uid, gid = mail_owner()
    certs = os.path.join(base, "certs")
    subprocess.run([os.path.join(HERE, "make-test-ca"), certs], check=True)
    run_dir = os.path.join(base, "run")
    state_dir = os.path.join(base, "state")
    for d in (run_dir, state_dir):
        os.makedirs(d, exist_ok=True)
    # the users' homes and maildirs, owned by the uid their mail processes run as
    home_root = os.path.join(base, "home")
    os.makedirs(home_root, exist_ok=True)
    os.chmod(base, 0o755)
    os.chmod(home_root, 0o755)
    lines = []
    for name, password in USERS:
        home = os.path.join(home_root, name)
        md = maildir_of(base, name)
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(md, sub), exist_ok=True)
        for folder, _ in SPECIAL:
            for sub in ("cur", "new", "tmp"):
                os.makedirs(os.path.join(md, "." + folder, sub), exist_ok=True)
        chown_tree(home, uid, gid)
        lines.append("%s:{PLAIN}%s:%d:%d::%s::" % (name, password, uid, gid, home))
    users_file = os.path.join(base, "users")
    with open(users_file, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(users_file, 0o644)

    # the token-information fake for the oauth2 passdb
    port_file = os.path.join(base, "tokeninfo.port")
    fake = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "tokeninfo.py"), os.path.join(certs, "server.pem"),
         os.path.join(certs, "server.key"), port_file] + ["token-%s=%s" % (n, n) for n, _ in USERS],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    with open(os.path.join(base, "tokeninfo.pid"), "w") as f:
        f.write(str(fake.pid))
    deadline = time.monotonic() + 10
    while not os.path.exists(port_file):
        if time.monotonic() > deadline or fake.poll() is not None:
            raise SystemExit("tokeninfo.py did not start")
        time.sleep(0.01)
    with open(port_file) as f:
        token_port = int(f.read())
    oauth_conf = os.path.join(base, "oauth2.conf.ext")
    with open(oauth_conf, "w") as f:
        f.write("tokeninfo_url = https://localhost:%d/tokeninfo?access_token=\n" % token_port)
        f.write("username_attribute = email\n")
        f.write("tls_ca_cert_file = %s\n" % os.path.join(certs, "ca.pem"))
    os.chmod(oauth_conf, 0o644)

    me = pwd.getpwuid(os.getuid()).pw_name
    internal = "" if os.getuid() == 0 else "default_internal_user = %s\ndefault_login_user = %s\n" % (me, me)
    mailboxes = "".join(
        "  mailbox %s {\n    special_use = %s\n    auto = subscribe\n  }\n" % (n, u) for n, u in SPECIAL)
    conf_path = os.path.join(base, "dovecot.conf")
    # A free port can be taken by someone else before dovecot binds it (tests run side by side
    # and open many loopback connections): then try again with other ports. Whatever fails, the
    # token fake started above must not outlive this call.
    try:
        for attempt in range(5):
            imap_port, imaps_port = free_port(), free_port()
            conf = """base_dir = {run}
state_dir = {state}
log_path = {base}/dovecot.log
info_log_path = {base}/dovecot.log
protocols = imap
listen = 127.0.0.1
{internal}ssl = yes
ssl_cert = <{certs}/server.pem
ssl_key = <{certs}/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login xoauth2 oauthbearer
auth_failure_delay = 0
mail_location = maildir:~/Maildir
mail_max_userip_connections = 200
first_valid_uid = 1
passdb {{
  driver = passwd-file
  mechanisms = plain login
  args = scheme=PLAIN username_format=%u {users}
}}
passdb {{
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = {oauth_conf}
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {users}
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {imap_port}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {imaps_port}
    ssl = yes
  }}
}}
service stats {{
  unix_listener stats-reader {{
    mode = 0666
  }}
  unix_listener stats-writer {{
    mode = 0666
  }}
}}
namespace inbox {{
  inbox = yes
  separator = {separator}
{mailboxes}}}
protocol imap {{
  rawlog_dir = {base}/rawlog/%u
  mail_plugins =
  imap_idle_notify_interval = 2 mins
}}
""".format(run=run_dir, state=state_dir, base=base, internal=internal, certs=certs, users=users_file,
               imap_port=imap_port, imaps_port=imaps_port, mailboxes=mailboxes, oauth_conf=oauth_conf,
               separator=separator) + os.environ.get("DOVECOT_EXTRA_CONF", "")
            with open(conf_path, "w") as f:
                f.write(conf)
            # A file, not a pipe: the daemon dovecot leaves behind keeps its error output open.
            with tempfile.TemporaryFile(mode="w+") as errors:
                started = subprocess.run(["dovecot", "-c", conf_path], stderr=errors)
                errors.seek(0)
                said = errors.read()
            if started.returncode != 0:
                if "Address already in use" in said and attempt < 4:
                    continue
                raise SystemExit("dovecot did not start: " + said.strip())
            pid = wait_for_pid(run_dir)
            # ready when both listeners accept connections
            for port in (imap_port, imaps_port):
                deadline = time.monotonic() + 10
                while True:
                    try:
                        socket.create_connection(("127.0.0.1", port), timeout=1).close()
                        break
                    except OSError:
                        if time.monotonic() > deadline:
                            raise SystemExit("dovecot did not open port %d; see %s/dovecot.log" % (port, base))
                        time.sleep(0.02)
            break
    except BaseException:
        stop(base)
        raise
    print("host 127.0.0.1")
    print("imap_port %d" % imap_port)
    print("imaps_port %d" % imaps_port)
    print("pid %d" % pid)
    print("ca_pem %s" % os.path.join(certs, "ca.pem"))
    print("config %s" % conf_path)
    print("tokeninfo_port %d" % token_port)
    for name, password in USERS:
        print("user %s %s %s" % (name, maildir_of(base, name), password))


def wait_for_pid(run_dir):
    path = os.path.join(run_dir, "master.pid")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            time.sleep(0.01)
    raise SystemExit("dovecot wrote no master.pid")


def stop(base):
    stop_pid_file(os.path.join(os.path.abspath(base), "tokeninfo.pid"))
    stop_pid_file(os.path.join(os.path.abspath(base), "run", "master.pid"))


def stop_pid_file(path):
    try:
        with open(path) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return  # ended; only its parent's reaping is left
        except (ProcessLookupError, FileNotFoundError):
            return
        time.sleep(0.01)


def deliver(base, user, message_file, folder=None):
    uid, gid = mail_owner()
    md = maildir_of(os.path.abspath(base), user)
    if folder and folder != "INBOX":
        md = os.path.join(md, "." + folder.replace("/", "."))
    with open(message_file, "rb") as f:
        data = f.read()
    name = "%d.M%dP%d.larkpost-test" % (time.time(), time.monotonic_ns() % 1000000000, os.getpid())
    tmp = os.path.join(md, "tmp", name)
    with open(tmp, "wb") as f:
        f.write(data)
    os.chown(tmp, uid, gid)
    os.rename(tmp, os.path.join(md, "new", name))
    # dovecot numbers new files in directory order, which is arbitrary; indexing the mailbox now
    # gives each delivery the next UID, so tests can rely on delivery order.
    mailbox = folder if folder and folder != "INBOX" else "INBOX"
    subprocess.run(["doveadm", "-c", os.path.join(os.path.abspath(base), "dovecot.conf"), "index", "-u", user, mailbox],
                   check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(os.path.join(md, "new", name))


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    cmd, base = sys.argv[1], sys.argv[2]
    if cmd == "start":
        start(base, sys.argv[3] if len(sys.argv) > 3 else "/")
    elif cmd == "stop":
        stop(base)
    elif cmd == "deliver" and len(sys.argv) >= 5:
        deliver(base, sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else None)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
