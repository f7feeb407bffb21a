"""`tulka serve` at its door: refused and half-closed connections freed, the
question about an unlisted origin, the owner of the program at the other
end, the listening sockets."""
import json
import os
import re
import pwd
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from bridgefixture import Refused, Server, wait_until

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


def listed(s):
    """The origins `tulka origins list` names, without where each comes from."""
    return [re.sub(r" \(.*\)$", "", line) for line in s.tulka("origins", "list").stdout.splitlines()]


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
                 (s, "allowed", PAGE, "403", self.other.entry), (s, "half", None, None, self.other.entry)]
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

    def test_the_question_about_an_unlisted_origin(self):
        # The headless user answers each question after 3 s: refuse, Escape,
        # only this time, always, only this time.
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        journal = os.path.join(tmp.name, "journal.jsonl")
        s = self.server(settings={"AskAgainAfter": 5}, extra_env={
            "TULKA_DESKTOP_ANSWERS": "2,-1,1,0,1", "TULKA_DESKTOP_THINK_MS": "3000", "TULKA_DESKTOP_JOURNAL": journal})

        def questions():
            if not os.path.exists(journal):
                return []
            with open(journal, encoding="utf-8") as f:
                return [e for e in map(json.loads, f) if e["kind"] == "question"]

        def attempt(origin, **kw):
            """The handshake's status and how long it took."""
            start = time.monotonic()
            try:
                ws = s.connect(origin=origin, token=None, **kw) if origin else s.connect()
                ws.create("TulkaBase.ReportService")
                ws.close()
                status = 101
            except Refused as e:
                status = e.status
            return status, time.monotonic() - start

        def in_background(origin):
            result = []
            t = threading.Thread(target=lambda: result.append(attempt(origin)))
            t.start()
            return t, result

        asked, first = in_background("https://a.shop.example")
        self.assertTrue(wait_until(lambda: len(questions()) == 1), questions())
        joined, second = in_background("https://a.shop.example")  # the same page again: waits for the answer
        # While it is open: the token's holder and an allowed page are served;
        # other unlisted origins, of the same site too, are refused.
        for origin, status in [(None, 101), (PAGE, 101), ("https://b.shop.example", 403), ("https://other.example", 403)]:
            self.assertEqual(attempt(origin)[0], status, origin)
            self.assertTrue(asked.is_alive(), "%s answered only once the question was" % origin)
        self.assertEqual(len(questions()), 1)
        for t, result in [(asked, first), (joined, second)]:
            t.join(30)
            self.assertEqual(result[0][0], 403)  # refused
            self.assertGreater(result[0][1], 2, "answered before the user did")
        # The site is not asked about again for a while, whichever of its origins comes.
        for origin in ["https://a.shop.example", "https://c.shop.example", "http://shop.example:8080"]:
            self.assertEqual(attempt(origin)[0], 403, origin)
        self.assertEqual(len(questions()), 1)
        self.assertEqual(attempt("https://other.example")[0], 403)  # Escape refuses
        self.assertEqual(attempt("https://third.example")[0], 101)  # only this time
        self.assertEqual(attempt("https://third.example")[0], 101)  # not asked again
        self.assertEqual(len(questions()), 3)
        # After a while it is asked about again.
        self.assertTrue(wait_until(lambda: attempt("https://a.shop.example")[0] == 101, 20))
        # A legacy page's request waits for the question too.
        create = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "create", "params": {"progid": "TulkaBase.ReportService"}})
        status, _, body = s.http("POST", "/rpc", create.encode(), {"Origin": "https://legacy.example"})
        self.assertEqual(status, 200, body)
        self.assertEqual([(q["text"].split("\n")[0], q["answer"], q["detail"]) for q in questions()],
                         [("允许 %s 使用本机的打印和设备吗？" % origin, answer, "buttons=始终允许|仅本次允许|拒绝 default=2 cancel=2")
                          for origin, answer in [("https://a.shop.example", 2), ("https://other.example", 2),
                                                 ("https://third.example", 1), ("https://a.shop.example", 0),
                                                 ("https://legacy.example", 1)]])
        self.assertIn("拒绝后 5 秒内不再询问这个网站。", questions()[0]["text"])
        # Only "always" is kept.
        self.assertEqual(listed(s),
                         ["allowed " + PAGE, "allowed https://a.shop.example"])

    def test_the_question_on_a_display(self):
        # A real GTK dialog on Xvfb, answered with the keyboard (xdotool):
        # Enter and Escape refuse; the first button allows always.
        for program in ["Xvfb", "xdotool"]:
            self.assertTrue(shutil.which(program), program + " is missing: tools/setup installs it")
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.addCleanup(xvfb.wait)
        self.addCleanup(xvfb.terminate)
        with os.fdopen(read) as f:
            display = ":" + f.readline().strip()
        env = dict(os.environ, DISPLAY=display)
        s = self.server(extra_env={"TULKA_HEADLESS": "0", "DISPLAY": display})
        for origin, keys, status in [("https://enter.example", ["Return"], 403),
                                     ("https://escape.example", ["Escape"], 403),
                                     ("https://tab.example", ["shift+Tab", "shift+Tab", "space"], 101)]:
            result = []

            def connect():
                try:
                    s.connect(origin=origin, token=None).close()
                    result.append(101)
                except Refused as e:
                    result.append(e.status)
            t = threading.Thread(target=connect)
            t.start()
            subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tulka$"], env=env,
                           check=True, timeout=30, capture_output=True)
            if origin == "https://enter.example":
                # While it is open the others are answered.
                for kw, status_now in [({}, 101), (dict(origin=PAGE, token=None), 101),
                                       (dict(origin="https://other.example", token=None), 403)]:
                    try:
                        s.connect(timeout=5, **kw).close()
                        got = 101
                    except Refused as e:
                        got = e.status
                    except OSError:
                        got = "no answer"
                    self.assertEqual(got, status_now, kw)
            time.sleep(0.3)
            subprocess.run(["xdotool", "key", "--delay", "100", *keys], env=env, check=True, timeout=30)
            t.join(30)
            self.assertEqual(result, [status], origin)
        self.assertEqual(listed(s),
                         ["allowed " + PAGE, "allowed https://tab.example"])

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
