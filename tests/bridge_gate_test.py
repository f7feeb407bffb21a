"""`tulka serve` at its door: refused and half-closed connections freed, the
owner of the program at the other end, the listening sockets."""
import os
import pwd
import socket
import subprocess
import unittest

from bridgefixture import Refused, Server, WebSocket, wait_until

PAGE = "http://127.0.0.1:8123"
# The system's Python: the other user cannot reach a Python under /root.
PYTHON = "/usr/bin/python3"

# One connection of a kind, as a program on the machine (or a page) makes it;
# run here and as another user. Prints the status line's code, "-" for none.
KNOCK = r'''
import socket, sys
port, kind, count, family, host = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
upgrade = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" % port)
requests = {
    "origin": upgrade + "Origin: http://evil.example\r\n\r\n",   # a page not on the list
    "allowed": upgrade + "Origin: %s\r\n\r\n",                   # a page on the list (refused when full, or as another user)
    "token": upgrade + "Authorization: Bearer %s\r\n\r\n",       # a local program with the token
    "no-token": upgrade + "\r\n",
    "host": upgrade.replace("127.0.0.1:%d" % port, "evil.example") + "\r\n",
    "file": "GET /tulka.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",  # served, and kept alive by the client
    "half": "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Rest: ",         # half-closed before its headers end
    "half-upgrade": upgrade,
}
text = requests[kind].replace("%s", sys.argv[6]) if len(sys.argv) > 6 else requests[kind]
codes = {}
for _ in range(count):
    c = socket.socket(socket.AF_INET6 if family == "6" else socket.AF_INET)
    c.settimeout(30)
    c.connect((host, port))
    c.sendall(text.encode())
    if kind.startswith("half"):
        c.shutdown(socket.SHUT_WR)
    head = b""
    while b"\r\n" not in head:
        more = c.recv(4096)
        if not more:
            break
        head += more
    code = head.split(b" ")[1].decode() if head else "-"
    codes[code] = codes.get(code, 0) + 1
    c.close()
print(" ".join("%s:%d" % kv for kv in sorted(codes.items())))
'''


def knock(port, kind, count=1, family="4", host="127.0.0.1", arg=None, user=None):
    """{status: count} of `count` connections of `kind`, made as `user` (a pwd entry) when given."""
    def become():
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    r = subprocess.run([PYTHON, "-c", KNOCK, str(port), kind, str(count), family, host]
                       + ([arg] if arg else []), capture_output=True, text=True, timeout=600, cwd="/",
                       preexec_fn=become if user else None)
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    return dict((code, int(n)) for code, n in (kv.split(":") for kv in r.stdout.split()))


class OtherUser:
    """A user of the machine made for the test, removed at its end."""

    def __init__(self):
        if os.geteuid() != 0:
            raise AssertionError("making another user needs root")
        self.name = "tulka-t%d" % os.getpid()
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", self.name],
                       check=True, capture_output=True, timeout=60)
        self.entry = pwd.getpwnam(self.name)

    def remove(self):
        subprocess.run(["userdel", self.name], check=True, capture_output=True, timeout=60)


class GateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.other = OtherUser()

    @classmethod
    def tearDownClass(cls):
        cls.other.remove()

    def server(self, **kw):
        s = Server(origins=[PAGE], **kw)
        self.addCleanup(s.stop)
        return s

    def descriptors(self, s):
        return len(os.listdir("/proc/%d/fd" % s.proc.pid))

    def test_refused_and_half_closed_connections_are_freed(self):
        # 10,000 of every kind; the server's descriptors are back at their
        # base line after each kind.
        s = self.server()
        full = self.server(settings={"MaxConnections": 1})
        held = full.connect()
        count = 10000
        kinds = [(s, "origin", None, "403"), (s, "no-token", None, "403"), (s, "host", None, "403"),
                 (s, "token", "0" * 64, "403"), (full, "allowed", PAGE, "503"), (full, "token", full.token, "503"),
                 (s, "file", None, "200"), (s, "half", None, None), (s, "half-upgrade", None, "403"),
                 (s, "allowed", PAGE, "403", self.other.entry)]
        for server in (s, full):
            knock(server.port, "file")  # what the first request opens for good (the log)
        base = {s: self.descriptors(s), full: self.descriptors(full)}
        for server, kind, arg, status, *user in kinds:
            codes = knock(server.port, kind, count, arg=arg, user=user[0] if user else None)
            if status:
                self.assertEqual(codes, {status: count}, kind)
            self.assertTrue(wait_until(lambda: self.descriptors(server) <= base[server], 10),
                            "%s: %d descriptors, %d before" % (kind, self.descriptors(server), base[server]))
        # And the server still serves.
        held.close()
        ws = s.connect(origin=PAGE, token=None)
        ws.create("TulkaBase.ReportService")
        ws.close()

    def test_the_owner_of_the_program_at_the_other_end(self):
        # By its socket, for IPv4, IPv6 and IPv4 on a dual-stack socket.
        s = self.server()
        ways = [("4", "127.0.0.1"), ("6", "::1"), ("6", "::ffff:127.0.0.1")]
        for family, host in ways:
            self.assertEqual(knock(s.port, "allowed", family=family, host=host, arg=PAGE), {"101": 1}, host)
            self.assertEqual(knock(s.port, "token", family=family, host=host, arg=s.token), {"101": 1}, host)
            # Another user's program is refused whatever it sends, the token too.
            for kind, arg in [("allowed", PAGE), ("token", s.token)]:
                self.assertEqual(knock(s.port, kind, family=family, host=host, arg=arg, user=self.other.entry),
                                 {"403": 1}, (host, kind))
        uid = "uid %d" % self.other.entry.pw_uid
        self.assertTrue(wait_until(lambda: sum(uid in line for line in s.stderr) == 2 * len(ways)), s.stderr)
        self.assertFalse(any("not known" in line for line in s.stderr), s.stderr)

    def test_listening_sockets_take_a_burst(self):
        s = self.server()
        out = subprocess.run(["ss", "-Hltn", "sport = :%d" % s.port], capture_output=True, text=True,
                             check=True, timeout=30).stdout.splitlines()
        # A listening socket's Send-Q is its backlog.
        self.assertEqual(sorted((line.split()[3], int(line.split()[2])) for line in out),
                         [("127.0.0.1:%d" % s.port, 128), ("[::1]:%d" % s.port, 128)], out)


if __name__ == "__main__":
    unittest.main()
