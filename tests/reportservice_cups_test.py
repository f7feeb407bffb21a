"""The printing service on a real CUPS server of its own (tests/throwaway-cupsd):
printer states as the queues report them, and a page drawn through
`tulka stdio` that comes out of the queue's PostScript driver with its lines,
fills, text and picture where they were drawn."""
import base64
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from reportservice_test import quadrants  # noqa: E402
import cupsfixture  # noqa: E402
from tulkarpc import Session  # noqa: E402


def ppm(path):
    """(width, height, RGB bytes) of a PPM file, comments allowed."""
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+255\s", data)
    return int(m.group(1)), int(m.group(2)), data[m.end():]


class CupsSession:
    """A container on the throwaway cupsd's queues, its printing service at hand."""

    @classmethod
    def setUpClass(cls):
        if subprocess.run(["which", "gs"], capture_output=True).returncode != 0:
            raise RuntimeError("gs is missing: install ghostscript (tools/setup)")
        cls.tmp = tempfile.TemporaryDirectory()
        # The server's filters and backends run as lp: they must reach its folder.
        os.chmod(cls.tmp.name, 0o755)
        cls.cups_dir = os.path.join(cls.tmp.name, "cups")
        cls.socket = cupsfixture.start(cls.cups_dir)

    @classmethod
    def tearDownClass(cls):
        cupsfixture.stop(cls.cups_dir)
        cls.tmp.cleanup()

    def setUp(self):
        self.saved = {k: os.environ.get(k) for k in ("CUPS_SERVER", "TULKA_PDF_PRINTER")}
        os.environ.update(CUPS_SERVER=self.socket, TULKA_PDF_PRINTER="0")
        self.s = Session(os.path.join(self.tmp.name, "registry"))
        self.rs = self.s.request("create", progid="TulkaBase.ReportService")["result"]["object"]

    def tearDown(self):
        self.assertEqual(self.s.close(), 0)
        for k, v in self.saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v

    def call(self, member, *args):
        return self.s.call(self.rs, member, *args)

    def index_of(self, name):
        return self.call("GetPrinters").split(";").index(name)

    def wait_until_printed(self, queue):
        deadline = time.time() + 90
        while time.time() < deadline:
            pending = subprocess.run(["lpstat", "-o", queue], capture_output=True, text=True, timeout=30).stdout
            if not pending.strip():
                return
            time.sleep(0.2)
        self.fail("the job is still in " + queue + ": " + pending)


class ReportServiceCupsTest(CupsSession, unittest.TestCase):
    def test_states_of_the_queues(self):
        self.assertEqual(self.call("GetPrinters"),
                         "默认打印机;虚拟打印机;tulka-a4;tulka-dead;tulka-paused;tulka-photo;tulka-remote")
        a4 = self.index_of("tulka-a4")
        self.assertEqual(self.call("GetPrinterStatus", a4), "空闲")
        self.assertEqual(self.call("GetPrinterPortName", a4), "file://" + self.cups_dir + "/out/tulka-a4.out")
        self.assertEqual(self.call("GetPrinterDriverName", a4), "Generic PostScript Printer")
        self.assertEqual(self.call("GetPrinterComment", a4), "Tulka test queue")
        # A queue whose host cannot be reached has no state at all.
        dead = self.index_of("tulka-dead")
        self.assertEqual([self.call(m, dead) for m in ("GetPrinterStatus", "GetPrinterPortName")], ["", ""])
        self.assertEqual(self.call("GetPrinterPhysicalOffsetX", dead), 0.0)
        self.assertFalse(self.call("ShowPrinterPropertyDialog", dead))
        # A document waits in the paused queue, and the state says so.
        paused = self.index_of("tulka-paused")
        self.assertEqual(self.call("GetPrinterStatus", paused), "暂停")
        self.call("BeginDoc", paused)
        self.call("BeginPage", paused)
        self.call("EndDoc", paused)
        self.assertEqual(self.call("GetPrinterStatus", paused), "暂停:有1篇文档正在等待打印")
        bins = self.call("GetPrinterBinNames", self.index_of("tulka-photo"))
        self.assertEqual(bins, '缺省;Auto;Top;Manual;"Tray 2"')

    def test_a_page_through_the_queue(self):
        # The server's default queue, as entry 0, on A4.
        self.assertEqual(self.call("GetPrinterDriverName", 0), "Generic PostScript Printer")
        papers = [p.strip('"') for p in self.call("GetPrinterPapers", 0).split(";")]
        self.call("SetPrinterPaper", 0, next(i for i, n in enumerate(papers) if n.startswith("A4")))
        dpi = self.call("GetPrinterDpiX", 0)
        dx, dy = int(self.call("GetPrinterPhysicalOffsetX", 0)), int(self.call("GetPrinterPhysicalOffsetY", 0))
        self.assertEqual(dpi, 300)
        self.assertGreater(dx, 0, "the generic driver has margins")
        out = os.path.join(self.cups_dir, "out", "tulka-a4.out")
        before = os.path.getsize(out) if os.path.exists(out) else 0

        self.call("BeginDoc", 0)
        self.call("BeginPage", 0)
        self.call("SetLineStyle", 0, 3, 0, 0)
        self.call("MoveTo", 0, 100, 100)
        self.call("LineTo", 0, 600, 100)
        self.call("FillRect", 0, 0x0000FF, 100, 200, 200, 100)
        self.call("SetTextStyle", 0, "宋体", 40, 0)
        self.call("DrawText", 0, "合计金额", 100, 400, 600, 100, False)
        self.call("Image", 0, 800, 200, 200, 200, base64.b64encode(quadrants(48, 48)).decode(), 0)
        self.call("EndPage", 0)
        self.call("EndDoc", 0)
        self.wait_until_printed("tulka-a4")
        deadline = time.time() + 30
        while os.path.getsize(out) <= before and time.time() < deadline:
            time.sleep(0.2)
        with open(out, "rb") as f:
            f.seek(before)
            job = f.read()
        self.assertTrue(job.startswith(b"%!PS"), job[:40])
        self.assertIn(b"%%Pages: 1", job)

        with tempfile.TemporaryDirectory() as tmp:
            ps, raster = os.path.join(tmp, "job.ps"), os.path.join(tmp, "job.ppm")
            with open(ps, "wb") as f:
                f.write(job)
            subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r%d" % dpi,
                            "-sOutputFile=" + raster, ps], check=True, timeout=120)
            w, h, pixels = ppm(raster)
        self.assertEqual((w // 10, h // 10), (247, 350), "an A4 sheet at 300 dpi")

        def at(x, y):  # a device pixel of the page, on the sheet
            i = ((y + dy) * w + x + dx) * 3
            return tuple(pixels[i:i + 3])

        # The printer's raster may widen an edge by a pixel; two pixels off, it is clear.
        self.assertEqual([at(x, 100) for x in (102, 350, 598)], [(0, 0, 0)] * 3)
        self.assertEqual([at(350, y) for y in (97, 103)], [(255, 255, 255)] * 2)
        self.assertEqual([at(x, y) for x, y in ((102, 202), (297, 297), (200, 250))], [(255, 0, 0)] * 3)
        self.assertEqual([at(x, y) for x, y in ((97, 250), (302, 250), (200, 197), (200, 302))],
                         [(255, 255, 255)] * 4)
        self.assertTrue(any(min(at(x, y)) < 128 for x in range(100, 700, 3) for y in range(400, 500, 3)),
                        "the text is on the sheet")
        # The driver may compress the picture a little.
        for (x, y), colour in (((810, 210), (255, 0, 0)), ((990, 210), (0, 255, 0)), ((810, 390), (0, 0, 255)),
                               ((990, 390), (255, 255, 0))):
            self.assertTrue(all(abs(a - b) <= 40 for a, b in zip(at(x, y), colour)), ((x, y), at(x, y), colour))


if __name__ == "__main__":
    unittest.main()
