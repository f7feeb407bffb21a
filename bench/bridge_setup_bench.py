"""Connection set-up time of `tulka serve` with many sockets open on the host:
the time from connect() to the 101 answer of a token holder's handshake, with
SOCKETS loopback sockets held open meanwhile (the owner of each peer is
looked up in the kernel's socket table). Each given dist folder's tulka is
measured in turn; usage:

    bridge_setup_bench.py [--sockets N] [--rounds N] DIST [DIST ...]
"""
import argparse
import os
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def hold_sockets(count):
    """count sockets: connected loopback pairs through a listener of our own."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 1000)), hard))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1024)
    held = [listener]
    while len(held) < count:
        c = socket.create_connection(listener.getsockname())
        held += [c, listener.accept()[0]]
    return held


def handshake(port, token):
    key = "dGhlIHNhbXBsZSBub25jZQ=="
    request = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer %s\r\n\r\n"
               % (port, key, token)).encode()
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as c:
        c.sendall(request)
        head = b""
        while b"\r\n\r\n" not in head:
            head += c.recv(4096)
        elapsed = time.perf_counter() - start
    if b" 101 " not in head.split(b"\r\n")[0]:
        raise SystemExit("handshake refused: %r" % head[:100])
    return elapsed


def measure(dist, rounds):
    with tempfile.TemporaryDirectory() as tmp:
        runtime = os.path.join(tmp, "run")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, TULKA_REGISTRY_DIR=os.path.join(tmp, "registry"), XDG_RUNTIME_DIR=runtime,
                   TULKA_HEADLESS="1")
        proc = subprocess.Popen([os.path.join(dist, "tulka"), "serve", "--port", "0"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env, text=True)
        try:
            port = int(proc.stdout.readline().rsplit(":", 1)[1].strip("/\n"))
            with open(os.path.join(runtime, "tulka", "token")) as f:
                token = f.read()
            for _ in range(20):
                handshake(port, token)
            times = sorted(handshake(port, token) for _ in range(rounds))
        finally:
            proc.terminate()
            proc.wait(timeout=30)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sockets", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=500)
    parser.add_argument("dists", nargs="+")
    a = parser.parse_args()
    held = hold_sockets(a.sockets)
    with open("/proc/net/tcp") as v4, open("/proc/net/tcp6") as v6:
        on_host = len(v4.readlines()) + len(v6.readlines()) - 2
    print("%d sockets on the host, %d handshakes each" % (on_host, a.rounds))
    for dist in a.dists:
        t = measure(dist, a.rounds)
        print("%s: median %.2f ms, 90th %.2f ms, most %.2f ms"
              % (dist, 1000 * statistics.median(t), 1000 * t[int(len(t) * 0.9)], 1000 * t[-1]))
    for s in held:
        s.close()


if __name__ == "__main__":
    sys.exit(main())
