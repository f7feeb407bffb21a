"""One LoadBinaryFile and one LoadTextFile through `tulka stdio`, each in a
container of its own: a file whose answer is just under the bound of one
answer (32 MiB less 4 KiB of text), and one of 200 MB. Prints the answer's
size, the resident set before the call, its peak, and the call's time.
usage: bench/file_load_bench.py (TULKA_DIST_DIR: default build/dist)"""
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from hostile_input_test import memory_of  # noqa: E402
from tulkarpc import DIST, Session  # noqa: E402

BOUND = 32 * 1024 * 1024 - 4096


def data_folder():
    found = [d for d in os.listdir(DIST) if d.lower() == "data" and os.path.isdir(os.path.join(DIST, d))]
    return os.path.join(DIST, found[0]) if found else os.path.join(DIST, "Data")


def measure(member, name):
    tmp = tempfile.mkdtemp(prefix="tulka-load-bench-")
    try:
        s = Session(os.path.join(tmp, "registry"))
        rs = s.request("create", progid="TulkaBase.ReportService")["result"]["object"]
        before, _ = memory_of(s.proc.pid)
        started = time.monotonic()
        reply = s.request("invoke", object=rs, member=member, kind="call", args=[name])
        seconds = time.monotonic() - started
        _, peak = memory_of(s.proc.pid)
        s.close()
        answer = "%d MB" % (len(reply["result"]) >> 20) if "result" in reply else "refused"
        return answer, before, peak, seconds
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    folder = os.path.join(data_folder(), "load_bench_%d" % os.getpid())
    os.makedirs(folder)
    try:
        files = [("LoadBinaryFile", "under.bin", BOUND // 4 * 3), ("LoadTextFile", "under.txt", BOUND),
                 ("LoadBinaryFile", "200mb.bin", 200 * 1000 * 1000)]
        for _, name, size in files:
            with open(os.path.join(folder, name), "wb") as f:
                chunk = b"0123456789abcdef" * 65536
                while f.tell() + len(chunk) <= size:
                    f.write(chunk)
                f.write(chunk[:size - f.tell()])
        print("| call | file | answer | before | peak | time |")
        print("|---|---|---|---|---|---|")
        for member, name, size in files:
            answer, before, peak, seconds = measure(member, os.path.basename(folder) + "\\" + name)
            print("| %s | %d MB | %s | %d MB | %d MB | %.2f s |" % (member, size >> 20, answer, before, peak, seconds),
                  flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
