"""`tulka serve`: who may connect, objects per connection, callbacks into the page,
and hostile or careless clients that must not take the server down."""
import json
import os
import socket
import stat
import subprocess
import threading
import time
import unittest

from bridgefixture import Refused, Server, WebSocket, wait_until

PAGE = "http://127.0.0.1:8123"
MAX_MESSAGE = 32 << 20
HELLO = "中文"  # what ReportService.Hello answers


class ServeTest(unittest.TestCase):
    def setUp(self):
        self.server = Server(settings={"CallbackTimeout": 3, "MaxConnections": 600}, origins=[PAGE])

    def tearDown(self):
        self.assertTrue(self.server.alive(), "".join(self.server.stderr))
        self.assertEqual(self.server.stop(), 0)

    def refused(self, **kw):
        with self.assertRaises(Refused) as e:
            self.server.connect(**kw)
        return e.exception.status

    def test_who_may_connect(self):
        s = self.server
        folder = os.path.join(s.runtime, "tulka")
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, "token")).st_mode), 0o600)
        self.assertEqual(len(s.token), 64)
        cases = [
            (dict(token=None), 403),                                 # a local program without the token
            (dict(token="0" * 64), 403),
            (dict(token=s.token[:-1] + "x"), 403),
            (dict(origin="http://evil.example", token=None), 403),   # not on the list: headless never asks
            (dict(origin="http://evil.example"), 403),               # a token does not open it either
            (dict(origin="null", token=None), 403),
            (dict(origin=PAGE + ".evil.example", token=None), 403),
            (dict(token=None, origin=PAGE, headers={"X": "y"}, host="127.0.0.1"), None),
            (dict(origin="HTTP://127.0.0.1:8123", token=None), None),  # origins compare in their normal form
            (dict(token=True), None),
        ]
        for kw, status in cases:
            if status:
                self.assertEqual(self.refused(**kw), status, kw)
            else:
                ws = s.connect(**kw)
                rs = ws.create("TulkaBase.ReportService")
                self.assertEqual(ws.call(rs, "Hello"), HELLO)
                ws.close()
        self.assertTrue(any("evil.example" in line for line in s.stderr), s.stderr)
        self.assertTrue(wait_until(lambda: s.status()["objects"] == 0))
        # A page from another name for loopback (DNS rebinding) is refused by its Host.
        status, _, _ = s.http("GET", "/status", headers={"Host": "evil.example:%d" % s.port,
                                                         "Authorization": "Bearer " + s.token})
        self.assertEqual(status, 403)
        self.assertEqual(s.http("GET", "/status")[0], 403)  # the server's state is for the user's programs
        # Every path a handler serves is checked as that handler's own ("/rpc" serves "/rpc/x" too).
        for path in ["/x", "/tulka.js", "/rpc", "/status/", "/rpc/x"]:
            self.assertEqual(self.refused(origin="http://evil.example", token=None, path=path), 403, path)
            self.assertEqual(self.refused(token=None, path=path), 403, path)
        create = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "create", "params": {"progid": "TulkaBase.ReportService"}})
        for path in ["/rpc/", "/rpc/x", "/status/", "/status/x"]:
            self.assertEqual(s.http("POST" if path.startswith("/rpc") else "GET", path, create.encode(),
                                    {"Origin": "http://evil.example"})[0], 403, path)
            self.assertEqual(s.http("GET", path)[0], 403, path)
        self.assertEqual(s.status()["sessions"], 0)
        # Loopback is every user's: a program of another user is refused whatever it sends.
        self.assertEqual(os.geteuid(), 0, "another user's program needs root to start it")
        probe = ("import socket,sys; s=socket.create_connection(('127.0.0.1',%d)); s.sendall(b'GET / HTTP/1.1\\r\\n"
                 "Host: 127.0.0.1\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\nSec-WebSocket-Key: "
                 "dGhlIHNhbXBsZSBub25jZQ==\\r\\nSec-WebSocket-Version: 13\\r\\nOrigin: %s\\r\\n\\r\\n'); "
                 "print(s.recv(100).split()[1].decode())" % (s.port, PAGE))
        other = subprocess.run(["python3", "-c", probe], capture_output=True, text=True, timeout=30, cwd="/",
                               preexec_fn=lambda: (os.setgid(65534), os.setuid(65534)))
        self.assertEqual(other.stdout.strip(), "403", other.stderr)
        # The server's standard error is read by a thread of the fixture: the line may come a moment later.
        self.assertTrue(wait_until(lambda: any("another user" in line for line in s.stderr)), s.stderr)
        # ::1 is served too.
        ws = WebSocket(s.port, token=s.token, host="::1")
        self.assertEqual(ws.call(ws.create("TulkaBase.ReportService"), "Hello"), HELLO)
        ws.close()

    def test_origins_command(self):
        s = self.server
        for given, listed in [("HTTPS://Shop.Example.COM:443/", "https://shop.example.com"),
                              ("http://[::1]:8080", "http://[::1]:8080"),
                              ("http://localhost:80", "http://localhost")]:
            r = s.tulka("origins", "allow", given)
            self.assertEqual((r.returncode, r.stdout), (0, "allowed %s\n" % listed), r.stderr)
        for bad in ["null", "file:///tmp", "http://a.example/path", "http://a.example:99999", "ftp://a.example",
                    "http://a b"]:
            self.assertEqual(s.tulka("origins", "allow", bad).returncode, 2, bad)
        self.assertEqual(s.tulka("origins", "deny", PAGE).returncode, 0)
        out = s.tulka("origins", "list").stdout.splitlines()
        hive = os.path.join(s.registry, "HKEY_CURRENT_USER.reg")
        self.assertIn("denied %s (%s)" % (PAGE, hive), out)
        self.assertIn("allowed https://shop.example.com (%s)" % hive, out)
        self.assertEqual(self.refused(origin=PAGE, token=None), 403)  # denied now, at once
        self.assertEqual(s.tulka("origins", "bogus").returncode, 2)

    def test_the_synchronous_endpoint_of_legacy_pages(self):
        s = self.server

        def post(message, origin=PAGE, session=None, token=None):
            headers = {"Content-Type": "application/json"}
            if origin:
                headers["Origin"] = origin
            if session:
                headers["X-Tulka-Session"] = session
            if token:
                headers["Authorization"] = "Bearer " + token
            return s.http("POST", "/rpc", json.dumps(message).encode(), headers)

        # The preflight: CORS and private network access for the allowed origin only.
        status, h, _ = s.http("OPTIONS", "/rpc", headers={"Origin": PAGE, "Access-Control-Request-Method": "POST",
                                                         "Access-Control-Request-Private-Network": "true"})
        self.assertEqual(status, 204)
        self.assertEqual(h["access-control-allow-origin"], PAGE)
        self.assertEqual(h["access-control-allow-private-network"], "true")
        self.assertIn("X-Tulka-Session", h["access-control-allow-headers"])
        status, h, _ = s.http("OPTIONS", "/rpc", headers={"Origin": PAGE})
        self.assertNotIn("access-control-allow-private-network", h)
        status, h, _ = s.http("OPTIONS", "/rpc", headers={"Origin": "http://evil.example",
                                                         "Access-Control-Request-Private-Network": "true"})
        self.assertEqual(status, 403)
        self.assertNotIn("access-control-allow-origin", h)
        self.assertNotIn("access-control-allow-private-network", h)

        create = {"jsonrpc": "2.0", "id": 1, "method": "create", "params": {"progid": "TulkaBase.ReportService"}}
        status, h, body = post(create)
        self.assertEqual(status, 200)
        self.assertEqual(h["access-control-allow-origin"], PAGE)
        self.assertIn("X-Tulka-Session", h["access-control-expose-headers"])
        session = h["x-tulka-session"]
        rs = json.loads(body)["result"]["object"]
        hello = {"jsonrpc": "2.0", "id": 2, "method": "invoke", "params": {"object": rs, "member": "Hello"}}
        status, _, body = post(hello, session=session)
        self.assertEqual(json.loads(body)["result"], HELLO)
        members = json.loads(post({"jsonrpc": "2.0", "id": 3, "method": "members", "params": {"object": rs}},
                                  session=session)[2])["result"]
        self.assertEqual(members["interface"], "IReportService")
        self.assertIn({"name": "BaseService", "kind": "get", "params": 0}, members["members"])
        # Another origin, an unknown session, no origin without the token: refused.
        s.tulka("origins", "allow", "http://other.example")
        self.assertEqual(post(hello, origin="http://other.example", session=session)[0], 410)
        self.assertEqual(post(hello, session="0" * 32)[0], 410)
        self.assertEqual(post(hello, origin="http://evil.example", session=session)[0], 403)
        self.assertEqual(post(hello, origin=None)[0], 403)
        self.assertEqual(post(create, origin=None, token=s.token)[0], 200)
        self.assertEqual(s.http("GET", "/rpc", headers={"Origin": PAGE})[0], 405)
        # A body of untold length would be read whole, however long, before it could be refused.
        body = json.dumps(create).encode()
        with socket.create_connection(("127.0.0.1", s.port), timeout=30) as c:
            c.sendall(b"POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: %s\r\nTransfer-Encoding: chunked\r\n\r\n"
                      b"%x\r\n%s\r\n0\r\n\r\n" % (s.port, PAGE.encode(), len(body), body))
            self.assertEqual(c.recv(100).split(b" ")[1], b"411")
        # Nor is the body of a request refused at its headers kept: any site may send one.
        before = s.rss_kb()
        for path, headers, status in [("/x", "", b"404"), ("/rpc", "Origin: http://evil.example\r\n", b"413"),
                                      ("/rpc", "Origin: %s\r\n" % PAGE, b"413")]:
            size = 3 * MAX_MESSAGE
            with socket.create_connection(("127.0.0.1", s.port), timeout=30) as c:
                c.sendall(b"POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sContent-Length: %d\r\n\r\n"
                          % (path.encode(), s.port, headers.encode(), size))
                chunk = b"x" * (1 << 20)
                for _ in range(size // len(chunk)):
                    c.sendall(chunk)
                self.assertEqual(c.recv(100).split(b" ")[1], status, path)
        if not os.environ.get("ASAN_OPTIONS"):  # whose quarantine keeps what is freed
            self.assertLess(s.rss_kb() - before, 32 << 10, "kB more after three bodies of 96 MiB")
        # An empty request renews the page's session, and makes none.
        status, h, _ = s.http("POST", "/rpc", b"", {"Origin": PAGE, "X-Tulka-Session": session})
        self.assertEqual((status, h["x-tulka-session"], h["x-tulka-session-timeout"]), (204, session, "900"))
        self.assertIn("X-Tulka-Session-Timeout", h["access-control-expose-headers"])
        self.assertEqual(s.http("POST", "/rpc", b"", {"Origin": PAGE})[0], 400)
        # A notification has nothing to answer.
        self.assertEqual(post({"jsonrpc": "2.0", "method": "release", "params": {"object": rs}}, session=session)[0], 204)
        self.assertEqual(s.status()["sessions"], 2)
        # The client scripts are served to pages on loopback.
        status, h, body = s.http("GET", "/tulka-legacy.js")
        self.assertEqual(status, 200)
        self.assertIn(b"ActiveXObject", body)
        self.assertEqual(s.http("GET", "/../HKEY_CURRENT_USER.reg")[0], 404)

    def test_objects_live_with_their_connection(self):
        s = self.server
        ws = s.connect()
        objs = [ws.create("TulkaBase.IniFileService") for _ in range(5)]
        other = s.connect()
        other.create("TulkaBase.IniFileService")
        self.assertEqual(s.status(), {"connections": 2, "objects": 6, "pending": 0, "sessions": 0})
        # Ids are the connection's own: the other connection cannot reach them.
        self.assertEqual(other.request("invoke", object=objs[4], member="Close")["error"]["code"], -32602)
        ws.close()
        self.assertTrue(wait_until(lambda: s.status()["objects"] == 1), s.status())
        other.close()
        self.assertTrue(wait_until(lambda: s.status() == {"connections": 0, "objects": 0, "pending": 0, "sessions": 0}))

    def test_requests_start_in_the_order_sent(self):
        # Sent before any answer is read: the first opens the printer, whose
        # progress window runs the main loop; the others wait their turn
        # instead of running inside it.
        s = Server(extra_env={"CUPS_SERVER": os.path.join(self.server.tmp.name, "none.sock")})
        try:
            ws = s.connect()
            rs = ws.create("TulkaBase.ReportService")
            ids = list(range(100, 140))
            ws.sock.sendall(b"".join(ws.frame(1, json.dumps(
                {"jsonrpc": "2.0", "id": i, "method": "invoke",
                 "params": {"object": rs, "member": "GetPrinterIndex" if i == 100 else "Hello"}}).encode()) for i in ids))
            replies = [ws.message() for _ in ids]
            self.assertEqual([r["id"] for r in replies], ids)
            self.assertEqual([r["result"] for r in replies[1:]], [HELLO] * (len(ids) - 1))
            ws.close()
        finally:
            self.assertEqual(s.stop(), 0)

    def test_bad_messages_keep_the_connection(self):
        s = self.server
        ws = s.connect()
        for text, code in [("not json", -32700), ("[1,2]", -32600), ('{"jsonrpc":"2.0","id":3,"method":"x"}', -32601),
                           (b"\xff\xfe", None)]:
            if code is None:
                # Not UTF-8 in a text frame: libsoup closes, as the protocol says.
                ws.send(text)
                with self.assertRaises(ConnectionError):
                    ws.receive()
                ws = s.connect()
                continue
            ws.send(text)
            self.assertEqual(ws.message()["error"]["code"], code, text)
        rs = ws.create("TulkaBase.ReportService")
        line = '{"jsonrpc":"2.0","id":77,"method":"invoke","params":{"object":%d,"member":"MeasureTextWidth","args":[-1,"%s"]}}'
        ws.send(line % (rs, "x" * MAX_MESSAGE))
        reply = ws.message()
        self.assertEqual((reply["id"], reply["error"]["code"]), (77, -32600))
        self.assertIn("Message too large", reply["error"]["message"])
        self.assertEqual(ws.call(rs, "Hello"), HELLO)
        # Far over the limit libsoup stops reading and closes: message too big.
        try:
            ws.send("x" * (2 * MAX_MESSAGE + 1))
            ws.receive()
            self.fail("a message far over the limit was read")
        except ConnectionError:
            pass  # closed (1009), or reset while the rest was still being sent
        self.assertIn(ws.close_code, (None, 1009))
        ws = s.connect()
        self.assertEqual(ws.call(ws.create("TulkaBase.ReportService"), "Hello"), HELLO)
        ws.close()
        self.assertTrue(wait_until(lambda: s.status()["connections"] == 0))

    def test_requests_piling_up_behind_a_wait_are_bounded(self):
        # A page that sends on while its first request waits (a dialog, a
        # progress window): past twice the message limit it is let go.
        s = self.server
        ws = s.connect()
        caller = ws.create("TulkaFixture.Caller")
        ws.send(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "invoke",
                            "params": {"object": caller, "member": "Wait", "args": [5000]}}))
        big = ws.frame(1, ('{"jsonrpc":"2.0","id":2,"method":"x","params":{"p":"%s"}}' % ("x" * (MAX_MESSAGE - 100))).encode())
        try:
            for _ in range(3):
                ws.sock.sendall(big)
            while True:
                self.assertNotEqual(ws.message().get("id"), 2, "held and answered, not let go")
        except ConnectionError:
            pass  # closed, or reset while the rest was still being sent
        self.assertIn(ws.close_code, (None, 1008))
        self.assertTrue(wait_until(lambda: s.status()["connections"] == 0, 20), s.status())
        ws = s.connect()
        self.assertEqual(ws.call(ws.create("TulkaBase.ReportService"), "Hello"), HELLO)
        ws.close()

    def test_a_page_that_does_not_read_is_served_no_further(self):
        # Its answers would pile up in the server's memory: its requests
        # wait instead, until it reads.
        s = self.server
        ws = s.connect()
        ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
        rs = ws.create("TulkaBase.ReportService")
        # 5,000 times its class's 4 kB description, and an object made before
        # every fifth, which shows how far the server went (20 MB of answers,
        # far more than the sockets hold).
        count, made = 5000, 1000
        requests = []
        for i in range(count):
            if i % (count // made) == 0:
                requests.append({"method": "create", "params": {"progid": "TulkaBase.IniFileService"}})
            requests.append({"method": "members", "params": {"object": rs}})
        ws.sock.sendall(b"".join(ws.frame(1, json.dumps(dict(m, jsonrpc="2.0", id=n)).encode())
                                 for n, m in enumerate(requests)))
        counts = [-1]
        while True:  # until the server has done what it will
            time.sleep(0.5)
            counts.append(s.status()["objects"])
            if counts[-1] == counts[-2]:
                break
        self.assertLess(counts[-1], made // 2)
        replies = [ws.message()["id"] for _ in requests]
        self.assertEqual(replies, list(range(len(requests))))
        self.assertEqual(s.status()["objects"], made + 1)
        ws.close()

    def test_many_connections_opened_and_dropped(self):
        s = self.server
        for i in range(1000):
            if i % 3 == 0:
                # Connects and sends nothing, as a browser that blocked the page does.
                socket.create_connection(("127.0.0.1", s.port), timeout=10).close()
                continue
            ws = s.connect()
            if i % 3 == 2:
                ws.send('{"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":"TulkaBase.IniFileService"}}')
            ws.sock.close()  # without a closing handshake
        held = [s.connect() for _ in range(100)]
        for n, ws in enumerate(held):
            ws.create("TulkaBase.IniFileService")
            if n % 2:
                ws.send('{"jsonrpc":"2.0","id":9,"method":"create","params":{"progid":"TulkaBase.IniFileService"}}')
            ws.sock.close()  # without a closing handshake, some mid-request
        self.assertTrue(wait_until(lambda: s.status() == {"connections": 0, "objects": 0, "pending": 0, "sessions": 0}, 20),
                        s.status())

    def test_connections_are_bounded(self):
        s = Server(settings={"MaxConnections": 3})
        try:
            held = [s.connect() for _ in range(3)]
            with self.assertRaises(Refused) as e:
                s.connect()
            self.assertEqual(e.exception.status, 503)
            held.pop().close()
            self.assertTrue(wait_until(lambda: s.status()["connections"] == 2))
            s.connect().close()
        finally:
            s.stop()

    def test_the_objects_a_page_holds_are_bounded(self):
        # A page that creates and never releases would hold memory without bound.
        s = Server(settings={"MaxObjects": 20}, origins=[PAGE])
        try:
            ws = s.connect()
            held = [ws.create("TulkaBase.BaseService") for _ in range(19)]
            rs = ws.request("invoke", object=held[0], member="ReportService", kind="get")["result"]["object"]
            self.assertEqual(s.status()["objects"], 20)
            over = [("create", dict(progid="TulkaBase.IniFileService")),
                    ("invoke", dict(object=held[1], member="ReportService", kind="get"))]  # a new object, returned
            for method, params in over:
                error = ws.request(method, **params)["error"]
                self.assertEqual(error["code"], -2147024882, method)  # E_OUTOFMEMORY
                self.assertIn("20", error["message"])
                self.assertIn("release", error["message"])
            # What the page holds already goes back as itself; a release makes room.
            self.assertEqual(ws.request("invoke", object=rs, member="BaseService", kind="get")["result"],
                             {"object": held[0]})
            self.assertIs(ws.request("release", object=held[5])["result"], True)
            ws.create("TulkaBase.IniFileService")
            self.assertEqual(s.status()["objects"], 20)
            ws.close()
            # The same for a legacy page's session.
            session = None
            for n in range(21):
                headers = {"Origin": PAGE, "Content-Type": "application/json"}
                if session:
                    headers["X-Tulka-Session"] = session
                create = {"jsonrpc": "2.0", "id": n, "method": "create", "params": {"progid": "TulkaBase.IniFileService"}}
                status, h, body = s.http("POST", "/rpc", json.dumps(create).encode(), headers)
                session = h["x-tulka-session"]
                reply = json.loads(body)
                self.assertEqual("error" in reply, n == 20, reply)
            self.assertEqual(reply["error"]["code"], -2147024882)
        finally:
            self.assertEqual(s.stop(), 0)

    def test_memory_stays_flat_over_create_and_release(self):
        s = self.server
        ws = s.connect()

        def cycles(n):
            for i in range(n):
                ws.send('{"jsonrpc":"2.0","id":%d,"method":"create","params":{"progid":"TulkaBase.ReportService"}}' % i)
                obj = ws.message()["result"]["object"]
                ws.send('{"jsonrpc":"2.0","id":%d,"method":"release","params":{"object":%d}}' % (i, obj))
                self.assertIs(ws.message()["result"], True)

        if os.environ.get("ASAN_OPTIONS"):
            # Under AddressSanitizer freed memory waits in a quarantine, so the
            # resident set says nothing; LeakSanitizer checks the server at its end.
            cycles(500)
        else:
            cycles(2000)
            before = s.rss_kb()
            cycles(10000)
            grown = s.rss_kb() - before
            self.assertLess(grown, 2048, "resident set grew by %d kB over 10,000 cycles" % grown)
        ws.close()


class CallbackTest(unittest.TestCase):
    """Calls into a page's script object: {"callback": N} in, requests out, answers back."""

    def setUp(self):
        self.server = Server(settings={"CallbackTimeout": 2})
        self.ws = self.server.connect()
        self.caller = self.ws.create("TulkaFixture.Caller")

    def tearDown(self):
        self.ws.close()
        self.assertTrue(self.server.alive(), "".join(self.server.stderr))
        self.assertEqual(self.server.stop(), 0)

    def invoke(self, id, member, *args):
        self.ws.send(json.dumps({"jsonrpc": "2.0", "id": id, "method": "invoke",
                                 "params": {"object": self.caller, "member": member, "args": list(args)}}))

    def next(self):
        """The next message other than the release of a callback."""
        while True:
            m = self.ws.message()
            if m.get("method") != "release":
                return m

    def answer(self, request, **reply):
        self.ws.send(json.dumps(dict(jsonrpc="2.0", id=request["id"], **reply)))

    def test_a_call_into_the_page_and_its_answer(self):
        self.invoke(1, "Call", {"callback": 7}, "DoHotKey", 42)
        req = self.next()
        self.assertEqual(req["method"], "invoke")
        self.assertEqual(req["params"], {"callback": 7, "member": "DoHotKey", "kind": "call", "args": [42]})
        self.answer(req, result={"bytes": "AQID"})
        reply = self.next()
        self.assertEqual(reply, {"jsonrpc": "2.0", "id": 1, "result": {"bytes": "AQID"}})
        # The page's error becomes the caller's failure, code and text.
        self.invoke(2, "Call", {"callback": 7}, "DoHotKey", 1)
        req = self.next()
        self.answer(req, error={"code": -2147467259, "message": "页面出错"})
        reply = self.next()
        self.assertEqual(reply["error"], {"code": -2147467259, "message": "页面出错"})
        # A callback given back to the page goes as itself.
        self.invoke(3, "Call", {"callback": 7}, "Echo", {"callback": 8})
        req = self.next()
        self.assertEqual(req["params"]["args"], [{"callback": 8}])
        self.answer(req, result=None)
        self.assertEqual(self.next()["result"], None)

    def test_other_messages_are_served_while_the_page_is_asked(self):
        self.invoke(1, "Call", {"callback": 1}, "Slow", 0)
        req = self.next()
        rs = self.ws.create("TulkaBase.ReportService")  # served inside the wait
        self.assertEqual(self.ws.call(rs, "Hello"), HELLO)
        # The page calls back into the server from its handler: nested once more.
        self.invoke(2, "Call", {"callback": 2}, "Inner", 0)
        inner = self.next()
        self.answer(inner, result="inner")
        self.assertEqual(self.next(), {"jsonrpc": "2.0", "id": 2, "result": "inner"})
        self.answer(req, result="outer")
        self.assertEqual(self.next(), {"jsonrpc": "2.0", "id": 1, "result": "outer"})

    def test_later_calls_and_the_release_of_callbacks(self):
        self.invoke(1, "Later", {"callback": 5}, "DoHotKey", 9, 50)
        self.assertEqual(self.next()["id"], 1)
        req = self.next()
        self.assertEqual(req["params"]["member"], "DoHotKey")
        self.assertEqual(req["params"]["args"], [9])
        self.answer(req, result=None)
        # Nobody holds callback 5 any more: the page may forget it.
        self.assertEqual(self.ws.message(), {"jsonrpc": "2.0", "method": "release", "params": {"callback": 5}})

    def test_a_page_that_does_not_answer(self):
        started = time.monotonic()
        self.invoke(1, "Call", {"callback": 3}, "DoHotKey", 1)
        self.next()
        reply = self.next()
        while "method" in reply:
            reply = self.next()
        self.assertEqual(reply["error"]["code"], -2147417825)  # RPC_E_TIMEOUT
        self.assertIn("DoHotKey", reply["error"]["message"])
        self.assertLess(time.monotonic() - started, 10)

    def test_the_server_stops_while_a_page_is_asked(self):
        s = Server(settings={"CallbackTimeout": 600})
        ws = s.connect()
        caller = ws.create("TulkaFixture.Caller")
        ws.send(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "invoke",
                            "params": {"object": caller, "member": "Call", "args": [{"callback": 1}, "DoHotKey", 1]}}))
        self.assertEqual(ws.message()["params"]["member"], "DoHotKey")
        s.proc.terminate()
        try:
            # Long before the call's time-out of 10 minutes.
            self.assertEqual(s.proc.wait(timeout=30), 0)
        finally:
            ws.close()
            s.stop()

    def test_a_page_that_does_not_answer_holds_up_no_other(self):
        # Page A leaves a call into it unanswered (its time-out far away) while
        # page B's call, which began first, ends: B hears at once, not when A's
        # wait is over; and a page that goes fails its own calls at once.
        s = Server(settings={"CallbackTimeout": 30})

        def invoke(ws, caller, member, *args):
            ws.send(json.dumps({"jsonrpc": "2.0", "id": ws.next_id, "method": "invoke",
                                "params": {"object": caller, "member": member, "args": list(args)}}))
            ws.next_id += 1

        def answered(ws):
            while True:
                m = ws.message()
                if "method" not in m:
                    return m

        try:
            for b_waits in ["for its page's answer", "with a window of 1 s open"]:
                a, b = s.connect(timeout=60), s.connect(timeout=60)
                caller_a, caller_b = a.create("TulkaFixture.Caller"), b.create("TulkaFixture.Caller")
                if b_waits == "for its page's answer":
                    invoke(b, caller_b, "Call", {"callback": 1}, "DoHotKey", 1)
                    asked = b.message()
                    self.assertEqual(asked["params"]["member"], "DoHotKey")
                else:
                    invoke(b, caller_b, "Wait", 1000)
                    time.sleep(0.2)
                invoke(a, caller_a, "Call", {"callback": 1}, "DoHotKey", 1)
                self.assertEqual(a.message()["params"]["member"], "DoHotKey")  # and never answered
                started = time.monotonic()
                if b_waits == "for its page's answer":
                    b.send(json.dumps({"jsonrpc": "2.0", "id": asked["id"], "result": True}))
                self.assertNotIn("error", answered(b))
                self.assertLess(time.monotonic() - started, 5, b_waits)
                rs = b.create("TulkaBase.ReportService")
                for _ in range(20):
                    started = time.monotonic()
                    self.assertEqual(b.call(rs, "Hello"), HELLO)
                    self.assertLess(time.monotonic() - started, 1)
                a.close()
                b.close()
                self.assertTrue(wait_until(lambda: s.status()["objects"] == 0, 5), (b_waits, s.status()))
            # A page that goes while its call waits under another page's.
            a, b = s.connect(), s.connect()
            caller_a, caller_b = a.create("TulkaFixture.Caller"), b.create("TulkaFixture.Caller")
            for _ in range(3):
                a.create("TulkaBase.IniFileService")
            invoke(a, caller_a, "Call", {"callback": 1}, "DoHotKey", 1)
            a.message()
            invoke(b, caller_b, "Call", {"callback": 1}, "DoHotKey", 1)
            asked = b.message()
            a.sock.close()
            self.assertTrue(wait_until(lambda: s.status()["objects"] == 1, 5), s.status())
            b.send(json.dumps({"jsonrpc": "2.0", "id": asked["id"], "result": 7}))
            self.assertEqual(answered(b)["result"], 7)
            b.close()
        finally:
            self.assertEqual(s.stop(), 0)

    def test_calls_waiting_for_pages_are_bounded_per_page(self):
        # Waits of many pages at once are no nesting; one page's unanswered
        # calls are bounded, each holding a stack.
        s = self.server
        pages = [s.connect() for _ in range(20)]
        for ws in pages:
            caller = ws.create("TulkaFixture.Caller")
            ws.send(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "invoke",
                                "params": {"object": caller, "member": "Call", "args": [{"callback": 1}, "DoHotKey", 1]}}))
            self.assertEqual(ws.message().get("method"), "invoke")
        for n in range(2, 19):
            self.invoke(n, "Call", {"callback": 1}, "DoHotKey", n)
        asked = [self.next() for _ in range(17)]
        self.assertEqual([m.get("method") for m in asked], ["invoke"] * 16 + [None])
        self.assertEqual((asked[-1]["id"], asked[-1]["error"]["code"]), (18, -2147418107))  # RPC_E_CANTCALLOUT_INEXTERNALCALL
        for ws in pages:
            ws.close()

    def test_the_page_closes_during_a_wait(self):
        s = self.server
        for _ in range(3):
            self.ws.create("TulkaBase.IniFileService")
        self.invoke(1, "Call", {"callback": 1}, "DoHotKey", 1)
        self.next()
        self.invoke(2, "Wait", 300)  # a modal wait inside the other
        self.ws.sock.close()
        self.assertTrue(wait_until(lambda: s.status() == {"connections": 0, "objects": 0, "pending": 0, "sessions": 0}), s.status())
        # A callback kept by a library fails once its page is gone, and the server stays up.
        ws = s.connect()
        caller = ws.create("TulkaFixture.Caller")
        ws.call(caller, "Keep", {"callback": 4})
        ws.close()
        self.assertTrue(wait_until(lambda: s.status()["connections"] == 0))
        self.ws = s.connect()


if __name__ == "__main__":
    unittest.main()
