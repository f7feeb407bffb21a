"""A `tulka serve` of its own for a test, and a small WebSocket client to talk to it
(the standard library has none). Loopback only; everything stops by itself."""
import base64
import json
import os
import socket
import struct
import subprocess
import tempfile
import threading
import time

from rpccalls import RpcCalls

DIST = os.environ.get("TULKA_DIST_DIR") or os.path.join(os.path.dirname(__file__), "..", "build", "dist")
TULKA = os.path.join(DIST, "tulka")


class Refused(Exception):
    def __init__(self, status, body):
        super().__init__("HTTP %d" % status)
        self.status = status
        self.body = body


class WebSocket(RpcCalls):
    def __init__(self, port, origin=None, token=None, host="127.0.0.1", headers=None, timeout=30, path="/"):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET %s HTTP/1.1" % path, "Host: %s:%d" % (host if ":" not in host else "[%s]" % host, port),
                 "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: " + key,
                 "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append("Origin: " + origin)
        if token:
            lines.append("Authorization: Bearer " + token)
        lines += ["%s: %s" % kv for kv in (headers or {}).items()]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.buf = b""
        head = self._until(b"\r\n\r\n").decode("latin-1")
        status = int(head.split(" ", 2)[1])
        if status != 101:
            length = 0
            for h in head.split("\r\n")[1:]:
                if h.lower().startswith("content-length:"):
                    length = int(h.split(":", 1)[1])
            body = self._exactly(length) if length else b""
            self.sock.close()
            raise Refused(status, body)
        self.close_code = None
        self.next_id = 1

    def _fill(self):
        data = self.sock.recv(1 << 20)
        if not data:
            raise ConnectionError("closed")
        self.buf += data

    def _until(self, marker):
        while marker not in self.buf:
            self._fill()
        head, self.buf = self.buf.split(marker, 1)
        return head

    def _exactly(self, n):
        while len(self.buf) < n:
            self._fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def send_frame(self, opcode, payload, fin=True):
        self.sock.sendall(self.frame(opcode, payload, fin))

    def frame(self, opcode, payload, fin=True):
        """The bytes of one masked frame, as a client sends it."""
        head = bytes([(0x80 if fin else 0) | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        if n:
            # Masking by whole integers: megabyte messages in little time.
            m = int.from_bytes(mask * ((n + 3) // 4), "little")
            payload = (int.from_bytes(payload + b"\0" * (-n % 4), "little") ^ m).to_bytes(n + (-n % 4), "little")[:n]
        return head + mask + payload

    def send(self, text):
        self.send_frame(1, text.encode("utf-8") if isinstance(text, str) else text)

    def receive(self):
        """The next message's text; ConnectionError with close_code once the server closes."""
        parts = b""
        while True:
            b0, b1 = self._exactly(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exactly(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exactly(8))[0]
            payload = self._exactly(n)
            opcode = b0 & 0x0F
            if opcode == 8:
                self.close_code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
                raise ConnectionError("closed by the server: %d" % self.close_code)
            if opcode == 9:
                self.send_frame(10, payload)
                continue
            if opcode == 10:
                continue
            parts += payload
            if b0 & 0x80:
                return parts.decode("utf-8")

    def message(self):
        return json.loads(self.receive())

    def request(self, method, **params):
        id = self.next_id
        self.next_id += 1
        self.send(json.dumps({"jsonrpc": "2.0", "id": id, "method": method, "params": params}))
        while True:
            m = self.message()
            if m.get("id") == id and "method" not in m:
                return m
            self.unexpected(m)

    def unexpected(self, m):
        raise AssertionError("unexpected message: %s" % m)

    def close(self):
        try:
            self.send_frame(8, struct.pack(">H", 1000))
        except OSError:
            pass
        self.sock.close()


class Server:
    """tulka serve (of the deliverables, or the `tulka` given) on a free port with a
    registry, runtime and log folder of its own."""

    def __init__(self, settings=None, origins=(), extra_env=None, args=(), tulka=TULKA):
        self.tmp = tempfile.TemporaryDirectory()
        self.tulka_path = tulka
        self.registry = os.path.join(self.tmp.name, "registry")
        self.runtime = os.path.join(self.tmp.name, "run")
        os.makedirs(self.runtime, mode=0o700)
        self.env = dict(os.environ, TULKA_REGISTRY_DIR=self.registry, XDG_RUNTIME_DIR=self.runtime,
                        TULKA_HEADLESS="1")
        self.env.update(extra_env or {})
        for origin in origins:
            self.tulka("origins", "allow", origin)
        for name, value in (settings or {}).items():
            self.write_setting(name, value)
        register_fixture(self.env)
        self.proc = subprocess.Popen([tulka, "serve", "--port", "0", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=self.env, text=True)
        line = self.proc.stdout.readline()
        if "listening on" not in line:
            self.proc.kill()
            raise AssertionError("tulka serve did not start: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(line.rsplit(":", 1)[1].strip("/\n"))
        self.stderr = []
        threading.Thread(target=self._drain, daemon=True).start()
        with open(os.path.join(self.runtime, "tulka", "token")) as f:
            self.token = f.read()

    def _drain(self):
        for line in self.proc.stderr:
            self.stderr.append(line)

    def tulka(self, *args):
        return subprocess.run([self.tulka_path, *args], env=self.env, capture_output=True, text=True, timeout=60)

    def write_setting(self, name, value):
        # A DWORD value of the bridge's key, appended to the current user's hive file.
        os.makedirs(self.registry, exist_ok=True)
        with open(os.path.join(self.registry, "HKEY_CURRENT_USER.reg"), "a", encoding="utf-8") as f:
            f.write('\n[Software\\\\Wendo\\\\Tulka\\\\Bridge]\n"%s"=dword:%08x\n' % (name, value))

    def connect(self, origin=None, token=True, **kw):
        return WebSocket(self.port, origin=origin, token=self.token if token is True else token, **kw)

    def http(self, method, path, body=b"", headers=None, host="127.0.0.1"):
        s = socket.create_connection((host, self.port), timeout=30)
        fields = {"Host": "127.0.0.1:%d" % self.port, "Connection": "close", "Content-Length": str(len(body))}
        fields.update(headers or {})
        head = ["%s %s HTTP/1.1" % (method, path)] + ["%s: %s" % kv for kv in fields.items()]
        s.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)
        data = b""
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
        s.close()
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ", 2)[1])
        fields = {}
        for h in lines[1:]:
            k, _, v = h.partition(":")
            fields[k.strip().lower()] = v.strip()
        return status, fields, rest

    def status(self):
        code, _, body = self.http("GET", "/status", headers={"Authorization": "Bearer " + self.token})
        assert code == 200, code
        return json.loads(body)

    def rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.tmp.cleanup()
        return self.proc.returncode


def wait_until(predicate, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


FIXTURE = os.path.join(DIST, "..", "tests", "fixtures", "BridgeFixture.so")


def register_fixture(env):
    """Registers TulkaFixture.Caller (calls back into what it is given) in the registry of `env`."""
    if not os.path.exists(FIXTURE):
        raise AssertionError("the fixture server is not built: " + FIXTURE)
    # Through the container, not loaded into Python: under the sanitizers only
    # the container carries their runtime.
    subprocess.run([TULKA, "register", FIXTURE], env=env, check=True, timeout=60)
