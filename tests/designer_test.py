"""The designer as a page opens it (`Design` over `tulka stdio`) on a real X
server (Xvfb), driven with xdotool: closing with unsaved changes asks, and
each answer does what it says; the preview tab shows the pages `tulka print`
prints from the saved template."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tulkarpc import DIST, Session, printing_env  # noqa: E402
from xvfbfixture import Xvfb, press_close_box, screenshot  # noqa: E402

WINDOW = "文多打印管理器V11"
QUESTION = "系统提示"


def report_document():
    rows = [{"g": "螺丝%d" % i, "q": str(i), "p": "%d.50" % i} for i in range(1, 13)]
    return json.dumps({"reportName": "出库单", "masterFields": [{"name": "客户", "value": "甲公司"},
                                                              {"name": "单号", "value": "CK-0042"}],
                       "gridList": [{"reportField": "明细", "detailDataUrl": "embedded",
                                     "detailFields": [{"name": "品名", "dataField": "g"},
                                                      {"name": "数量", "dataField": "q"},
                                                      {"name": "金额", "dataField": "p"}],
                                     "detailData": {"itemList": rows}}]}, ensure_ascii=False)


def page_box(width, height, rgb, top):
    """The sheet on the screen: the widest run of pure white pixels of a row
    (below `top`) that starts on the preview's grey, then the white run down
    its left margin through that row."""
    def white(x, y):
        i = (y * width + x) * 3
        return rgb[i:i + 3] == b"\xff\xff\xff"

    def run(values, at):
        lo = hi = at
        while lo > 0 and values(lo - 1):
            lo -= 1
        while hi + 1 < height and values(hi + 1):
            hi += 1
        return lo, hi

    best = (0, 0, 0)
    for y in range(top, height, 3):
        x = 0
        while x < width:
            if white(x, y):
                start = x
                while x < width and white(x, y):
                    x += 1
                grey = start > 0 and abs(rgb[(y * width + start - 1) * 3] - 128) <= 2
                if grey and x - start > best[2] - best[1]:
                    best = (y, start, x - 1)
            x += 1
    y, x0, x1 = best
    y0, y1 = run(lambda v: white(x0 + 3, v), y)
    return x0, y0, x1, y1


def ink_blocks(gray, width, height, block=6):
    """The blocks of the picture that hold something dark."""
    out = set()
    for by in range(0, height - block + 1, block):
        for bx in range(0, width - block + 1, block):
            if min(gray[(by + j) * width + bx + i] for j in range(block) for i in range(0, block, 2)) < 150:
                out.add((bx // block, by // block))
    return out


class DesignerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tulka-designer-")
        self.dist = os.path.join(self.tmp, "dist")
        shutil.copytree(DIST, self.dist, ignore=shutil.ignore_patterns("Data", "data"))
        self.templates = os.path.join(self.tmp, "templates")
        self.file = os.path.join(self.templates, "出库单.json")
        self.x = Xvfb()
        self.addCleanup(self.x.stop)
        self.xenv = dict(os.environ, DISPLAY=self.x.display)
        self.env = printing_env(self.tmp, DISPLAY=self.x.display)
        self.shots = os.environ.get("TULKA_SCREENSHOTS") or self.tmp

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=self.xenv, timeout=30).stdout

    def window(self, name, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % name).split()
            if found:
                time.sleep(0.7)  # painted and taking input
                return found[-1]
            time.sleep(0.2)
        return None

    def screen(self, name):
        """What the screen shows, kept as a PPM file for a person to look at."""
        width, height, rgb = screenshot(self.x.display)
        with open(os.path.join(self.shots, "designer-%s.ppm" % name), "wb") as f:
            f.write(b"P6 %d %d 255\n" % (width, height) + rgb)
        return width, height, rgb

    def page(self):
        """A page's report host on the display, with the report's data and the templates' folder."""
        s = Session(os.path.join(self.tmp, "registry"), os.path.join(self.dist, "tulka"), self.env, headless=False)
        host = s.create("TulkaHost.ReportHost")
        self.assertEqual(s.call(host, "LoadDataFromTulka3", report_document(), 0), 0)
        s.call(host, "SetSitePath", self.templates)
        return s, host

    def design(self, s, host):
        """Design called as a page calls it: it returns when the window closes."""
        done = threading.Event()

        def call():
            s.call(host, "Design")
            done.set()

        threading.Thread(target=call, daemon=True).start()
        window = self.window(WINDOW)
        self.assertIsNotNone(window, "no designer window")
        # Keys pressed before the canvas is drawn may go nowhere: wait for its grey.
        deadline = time.time() + 30
        while screenshot(self.x.display)[2].count(b"\x8c\x8c\x8c") < 5000 and time.time() < deadline:
            time.sleep(0.3)
        return window, done

    def keys(self, window, *keys):
        self.xdotool("mousemove", "500", "400")
        self.xdotool("windowfocus", "--sync", window, "key", "--delay", "80", *keys)
        time.sleep(0.4)

    def close_and_answer(self, window, key):
        press_close_box(self.x.display, window)
        question = self.window(QUESTION, 10)
        self.assertIsNotNone(question, "closing with unsaved changes asked nothing")
        self.xdotool("windowfocus", "--sync", question, "key", key)

    def read(self):
        with open(self.file, encoding="utf-8") as f:
            return f.read()

    def texts_x(self):
        with open(self.file, encoding="utf-8") as f:
            elements = json.load(f)["pages"][0]["elements"]
        return [e.get("x", 0) for e in elements if e["type"] == "text"]

    def test_closing_asks_and_the_preview_is_what_prints(self):
        s, host = self.page()

        window, done = self.design(s, host)
        self.screen("opened")
        original = self.read()
        xs = self.texts_x()
        # Every text selected and moved half a millimetre: unsaved.
        self.keys(window, "ctrl+a", "Right")
        self.close_and_answer(window, "alt+c")
        time.sleep(1)
        self.assertFalse(done.is_set(), "cancel closed the designer")
        self.close_and_answer(window, "alt+n")
        self.assertTrue(done.wait(15), "discard did not close the designer")
        self.assertEqual(self.read(), original, "discard wrote the file")

        window, done = self.design(s, host)
        self.keys(window, "ctrl+a", "Right")
        self.close_and_answer(window, "alt+s")
        self.assertTrue(done.wait(15), "save did not close the designer")
        self.assertEqual(self.texts_x(), [x + 0.5 for x in xs])

        # The preview tab of the saved template beside what tulka print prints from it.
        window, done = self.design(s, host)
        deadline = time.time() + 30
        while True:  # until the sheet is drawn: a slow container may miss a key pressed early
            self.keys(window, "alt+p")
            width, height, rgb = self.screen("preview")
            x0, y0, x1, y1 = page_box(width, height, rgb, 60)
            if y1 - y0 > 400 or time.time() > deadline:
                break
            time.sleep(1)
        press_close_box(self.x.display, window)
        self.assertTrue(done.wait(15), "the designer without changes did not close at once")
        self.assertEqual(s.close(), 0)

        shutil.copytree(self.templates, os.path.join(self.dist, "data", "Templates"))
        document = os.path.join(self.tmp, "出库单-data.json")
        with open(document, "w", encoding="utf-8") as f:
            f.write(report_document())
        pdf = os.path.join(self.tmp, "printed.pdf")
        run = subprocess.run([os.path.join(self.dist, "tulka"), "print", document, "--out", pdf],
                             capture_output=True, text=True, env=self.env, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)

        w, h = x1 - x0 + 1, y1 - y0 + 1
        self.assertGreater(h, 400, (x0, y0, x1, y1))
        self.assertAlmostEqual(w / h, 210 / 297, delta=0.02)
        shown = bytes(sum(rgb[((y0 + y) * width + x0 + x) * 3:((y0 + y) * width + x0 + x) * 3 + 3]) // 3
                      for y in range(h) for x in range(w))
        printed = subprocess.run(["pdftoppm", "-gray", "-f", "1", "-l", "1", "-scale-to-x", str(w), "-scale-to-y",
                                  str(h), pdf], capture_output=True, check=True).stdout
        pixels = printed[re.match(rb"P5\s+\d+\s+\d+\s+255\s", printed).end():]
        a, b = ink_blocks(shown, w, h), ink_blocks(pixels, w, h)
        self.assertGreater(len(b), 50)
        overlap = len(a & b) / len(a | b)
        self.assertGreater(overlap, 0.85, "the preview and the printed page differ (%d and %d blocks, %.2f shared)"
                           % (len(a), len(b), overlap))


    def test_a_faulty_file_opens_as_far_as_it_reads_and_saving_it_asks(self):
        os.makedirs(self.templates)
        good = {"type": "text", "band": "header", "x": 10, "y": 2, "width": 60, "height": 8, "field": "出库单"}
        bad = {"type": "text", "x": 0, "y": 30, "colour": "red", "field": "坏"}
        text = json.dumps({"format": "tulka-report-template", "version": 1, "pages": [
            {"reportHeader": {"visible": True, "height": 20}, "elements": [good, bad]}]}, ensure_ascii=False, indent=1)
        with open(self.file, "w", encoding="utf-8") as f:
            f.write(text)
        s, host = self.page()
        window, done = self.design(s, host)
        self.screen("partly")
        # Saving leaves the faulty text out: asked first, and No keeps the file.
        self.keys(window, "ctrl+s")
        question = self.window(QUESTION, 10)
        self.assertIsNotNone(question, "saving a file that opened in part asked nothing")
        self.xdotool("windowfocus", "--sync", question, "key", "alt+n")
        time.sleep(0.5)
        self.assertEqual(self.read(), text)
        self.keys(window, "ctrl+s")
        question = self.window(QUESTION, 10)
        self.assertIsNotNone(question)
        self.xdotool("windowfocus", "--sync", question, "key", "alt+y")
        deadline = time.time() + 15
        while time.time() < deadline and self.read() == text:
            time.sleep(0.2)
        elements = json.loads(self.read())["pages"][0]["elements"]
        self.assertEqual([e["field"] for e in elements], ["出库单"])
        press_close_box(self.x.display, window)
        self.assertTrue(done.wait(15), "the saved designer did not close at once")
        self.assertEqual(s.close(), 0)

if __name__ == "__main__":
    unittest.main()
