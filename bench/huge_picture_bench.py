"""One `Image` call of a picture of 10000 × 10000 pixels through `tulka stdio`
onto the PDF printer, each in a container of its own: a PNG of one colour
(a few KB), the same interlaced, and a baseline JPEG whose scan stops at once
(about 140 bytes); stretched and fitted into a box of 100 × 100, and at its
own size cut to a box of 300 × 300. Prints the resident set before and after
the call, its peak and the call's time.
usage: bench/huge_picture_bench.py (TULKA_DIST_DIR: default build/dist)"""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
os.environ.setdefault("TULKA_HEADLESS", "1")
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import hostile_input_test as hostile  # noqa: E402
import reportservice_test as rst  # noqa: E402


class Call(rst.PdfPrinterSession, unittest.TestCase):
    def runTest(self):
        pass


def measure(data, style, size):
    call = Call()
    call.setUp()
    try:
        call.call("BeginDoc", 0)
        call.call("BeginPage", 0)
        pid = call.s.proc.pid
        before, _ = hostile.memory_of(pid)
        started = time.monotonic()
        call.call("Image", 0, 300, 300, size, size, rst.b64(data), style)
        seconds = time.monotonic() - started
        held, peak = hostile.memory_of(pid)
        call.call("EndPage", 0)
        call.call("EndDoc", 0)
        return before, held, peak, seconds
    finally:
        call.tearDown()


def main():
    pictures = [("PNG", hostile.huge_solid_png()), ("interlaced PNG", hostile.huge_solid_png(interlaced=True)),
                ("JPEG", hostile.huge_jpeg())]
    print("| picture | drawn | before | after | peak | time |")
    print("|---|---|---|---|---|---|")
    for kind, data in pictures:
        for style, size, drawn in ((0, 100, "stretched, 100 × 100"), (2, 100, "fitted, 100 × 100"),
                                   (1, 300, "own size, cut to 300 × 300")):
            before, held, peak, seconds = measure(data, style, size)
            print("| %s | %s | %d MB | %d MB | %d MB | %.2f s |" % (kind, drawn, before, held, peak, seconds), flush=True)


if __name__ == "__main__":
    main()
