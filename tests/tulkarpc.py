"""The one way tests talk to `tulka stdio`: a Session holds a container process
with a registry of its own, sends JSON-RPC 2.0 requests one a line and reads
the answers; the calls on objects are RpcCalls', shared with the WebSocket
clients."""
import json
import os
import subprocess

from rpccalls import RpcCalls

DIST = os.environ.get("TULKA_DIST_DIR") or os.path.join(os.path.dirname(__file__), "..", "build", "dist")
TULKA = os.path.join(DIST, "tulka")
E_UNEXPECTED = -2147418113  # 0x8000FFFF


class Session(RpcCalls):
    def __init__(self, registry, tulka=TULKA, env=None, cwd=None, user=None):
        env = dict(env or os.environ, TULKA_REGISTRY_DIR=registry, TULKA_HEADLESS="1")
        self.proc = subprocess.Popen([tulka, "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, cwd=cwd, text=True, encoding="utf-8", user=user)
        self.next_id = 1

    def raw(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def request(self, method, **params):
        msg = {"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}
        self.next_id += 1
        reply = self.raw(json.dumps(msg, ensure_ascii=False))
        self.last = reply
        return reply

    def close(self):
        self.proc.stdin.close()
        code = self.proc.wait(timeout=10)
        self.proc.stdout.close()
        return code
