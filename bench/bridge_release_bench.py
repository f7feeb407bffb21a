"""Creates N objects through `tulka stdio` and releases them in reverse order,
the order that made a search of the object list quadratic; prints the time of
the releases. usage: bridge_release_bench.py [N] (default 60000)"""
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TULKA = os.path.join(os.environ.get("TULKA_DIST_DIR") or os.path.join(HERE, "..", "build", "dist"), "tulka")


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 60000
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TULKA_REGISTRY_DIR=os.path.join(tmp, "registry"), TULKA_HEADLESS="1")
        proc = subprocess.Popen([TULKA, "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

        def send(lines):
            for chunk in range(0, len(lines), 1000):
                proc.stdin.write("".join(lines[chunk:chunk + 1000]).encode())
            proc.stdin.flush()

        create = '{"jsonrpc":"2.0","id":%d,"method":"create","params":{"progid":"TulkaBase.IniFileService"}}\n'
        threading.Thread(target=send, args=([create % i for i in range(count)],)).start()
        for _ in range(count):
            proc.stdout.readline()
        release = '{"jsonrpc":"2.0","id":%d,"method":"release","params":{"object":%d}}\n'
        start = time.monotonic()
        threading.Thread(target=send, args=([release % (i, count - i) for i in range(count)],)).start()
        for _ in range(count):
            proc.stdout.readline()
        elapsed = time.monotonic() - start
        proc.stdin.close()
        proc.wait(timeout=30)
    print("%d releases in reverse order: %.2f s" % (count, elapsed))


if __name__ == "__main__":
    main()
