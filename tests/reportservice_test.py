"""The printing service from end to end: pages drawn through `tulka stdio` as
a page would draw them, printed on the built-in PDF printer, and looked at as
a reader would: pixels of the rendered PDF (pdftoppm) where lines, rectangles,
ellipses, text cells and pictures were drawn, and the placement of words
(pdftotext -bbox)."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tulkarpc import E_UNEXPECTED, Session  # noqa: E402

DPI = 600  # the PDF printer's resolution: one device pixel is one rendered pixel
WHITE, BLACK, RED = (255, 255, 255), (0, 0, 0), (255, 0, 0)
GREEN, BLUE, YELLOW, GREY = (0, 255, 0), (0, 0, 255), (255, 255, 0), (192, 192, 192)


def png(width, height, pixel):
    """A PNG of pixel(x, y) -> (r, g, b)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return png_of_rows(width, height, rows)


def png_of_rows(width, height, rows):
    """An RGB PNG of filtered rows (each a filter byte and its pixels)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def b64(data):
    import base64
    return base64.b64encode(data).decode("ascii")


def quadrants(width, height, border=0):
    """Red, green / blue, yellow quadrants, inside a black border."""
    def pixel(x, y):
        if min(x, y, width - 1 - x, height - 1 - y) < border:
            return BLACK
        left, top = x < width // 2, y < height // 2
        return (RED if left else GREEN) if top else (BLUE if left else YELLOW)
    return png(width, height, pixel)


def png_pixels(data):
    """(width, height, RGB bytes) of an 8-bit RGB or RGBA PNG."""
    width, height, depth, kind = struct.unpack(">IIBB", data[16:26])
    assert depth == 8 and kind in (2, 6), (depth, kind)
    pos, idat = 8, b""
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        if tag == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw, bpp = zlib.decompress(idat), 3 if kind == 2 else 4
    stride, out, previous = width * bpp, bytearray(), bytearray(width * bpp)
    for y in range(height):
        kind_of_filter, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b, c = previous[i], previous[i - bpp] if i >= bpp else 0
            if kind_of_filter == 1:
                row[i] = (row[i] + a) & 255
            elif kind_of_filter == 2:
                row[i] = (row[i] + b) & 255
            elif kind_of_filter == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind_of_filter == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = row
        out += row if bpp == 3 else bytes(v for k, v in enumerate(row) if k % 4 != 3)
    return width, height, bytes(out)


class Raster:
    """A region of a PDF page rendered at the printer's resolution.

    pdftoppm aligns the ends of thin lines to whole pixels when it renders
    them, so a line one pixel wide that ends half a pixel off looks the same
    as one that ends right; pdftocairo renders the ends where they are, and
    serves where that is what is checked."""

    def __init__(self, pdf, page, x, y, w, h, renderer="pdftoppm"):
        self.x, self.y, self.w, self.h = x, y, w, h
        with tempfile.TemporaryDirectory() as tmp:
            kind = ["-png"] if renderer == "pdftocairo" else []
            subprocess.run([renderer, *kind, "-r", str(DPI), "-f", str(page), "-l", str(page), "-x", str(x), "-y",
                            str(y), "-W", str(w), "-H", str(h), "-singlefile", pdf, os.path.join(tmp, "r")],
                           check=True, timeout=60)
            with open(os.path.join(tmp, "r.png" if kind else "r.ppm"), "rb") as f:
                data = f.read()
        if kind:
            size = png_pixels(data)
            self.pixels = size[2]
            size = size[:2]
        else:
            m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
            size = (int(m.group(1)), int(m.group(2)))
            self.pixels = data[m.end():]
        assert size == (w, h), size

    def at(self, x, y):
        """The colour of device pixel (x, y) of the page."""
        i = ((y - self.y) * self.w + (x - self.x)) * 3
        return tuple(self.pixels[i:i + 3])

    def near(self, x, y, colour, tolerance=40):
        return all(abs(a - b) <= tolerance for a, b in zip(self.at(x, y), colour))

    # The renderer's antialiasing leaves a faint fringe (up to about an eighth)
    # on a pixel beside an edge, depending on where its region starts, and
    # scaled pictures blend neighbouring colours a little; a pixel that is
    # drawn, or not drawn, is far from either.
    def colours(self, points, colour):
        return [colour if self.near(x, y, colour) else self.at(x, y) for x, y in points]

    def ink(self, x, y):
        return min(self.at(x, y)) < 160


def words(pdf, page):
    """[(text, xMin, yMin, xMax, yMax)] in device pixels."""
    out = subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), "-bbox", pdf, "-"], check=True,
                         capture_output=True, text=True, timeout=60).stdout
    found = []
    for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out):
        x0, y0, x1, y1 = (float(v) * DPI / 72 for v in m.groups()[:4])
        found.append((m.group(5), x0, y0, x1, y1))
    return found


def page_sizes(pdf):
    out = subprocess.run(["pdfinfo", "-f", "1", "-l", "100", pdf], check=True, capture_output=True, text=True,
                         timeout=60).stdout
    return [(float(w), float(h)) for w, h in re.findall(r"Page +\d+ size: +([\d.]+) x ([\d.]+)", out)]


class PdfPrinterSession:
    """A container printing on the built-in PDF printer alone, its printing service at hand."""

    @classmethod
    def setUpClass(cls):
        for tool in ("pdftoppm", "pdftocairo", "pdftotext", "pdfinfo"):
            if subprocess.run(["which", tool], capture_output=True).returncode != 0:
                raise RuntimeError(tool + " is missing: install poppler-utils (tools/setup)")

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.pdf_dir = os.path.join(self.tmp.name, "pdf")
        # The PDF printer alone: no CUPS server answers at this socket.
        self.saved = {k: os.environ.get(k) for k in ("TULKA_PDF_DIR", "CUPS_SERVER", "TULKA_PDF_PRINTER")}
        os.environ.update(TULKA_PDF_DIR=self.pdf_dir, CUPS_SERVER=os.path.join(self.tmp.name, "none.sock"))
        os.environ.pop("TULKA_PDF_PRINTER", None)
        self.s = Session(os.path.join(self.tmp.name, "registry"))
        reply = self.s.request("create", progid="TulkaBase.ReportService")
        self.assertIn("result", reply, reply)
        self.rs = reply["result"]["object"]

    def tearDown(self):
        self.assertEqual(self.s.close(), 0)
        for k, v in self.saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        self.tmp.cleanup()

    def call(self, member, *args):
        return self.s.call(self.rs, member, *args)

    def error_of(self, member, *args):
        error = self.s.error(self.rs, member, *args)
        self.assertIsNotNone(error, self.s.last)
        return error

    def a4(self):
        papers = self.call("GetPrinterPapers", 0)
        names = [p.strip('"') for p in papers.split(";")]
        return next(i for i, n in enumerate(names) if n.startswith("A4 "))

    def print_document(self, draw_pages):
        """Runs BeginDoc, each page of draw_pages, EndDoc; returns the PDF."""
        before = set(os.listdir(self.pdf_dir)) if os.path.isdir(self.pdf_dir) else set()
        self.call("BeginDoc", 0)
        for draw in draw_pages:
            self.call("BeginPage", 0)
            draw()
            self.call("EndPage", 0)
        self.call("EndDoc", 0)
        made = sorted(set(os.listdir(self.pdf_dir)) - before)
        self.assertEqual(len(made), 1, made)
        return os.path.join(self.pdf_dir, made[0])


class ReportServiceTest(PdfPrinterSession, unittest.TestCase):
    def test_lines_rectangles_ellipses_text_cells_and_pictures(self):
        self.assertEqual(self.call("GetPrinters"), '默认打印机;虚拟打印机;"Tulka PDF"')
        self.call("SetPrinterPaper", 0, self.a4())
        self.assertEqual(self.call("GetPrinterDpiX", 0), DPI)
        self.assertEqual(self.call("GetPrinterPhysicalOffsetX", 0), 0.0)
        screen = self.call("GetScreenDpi", "")
        framed = quadrants(96, 96, border=8)  # 600 x 600 device pixels at 96 dpi
        small = quadrants(24, 24)
        wide = quadrants(192, 96)
        font_size = 60

        def page():
            self.call("SetLineStyle", 0, 1, 0, 0)
            self.call("MoveTo", 0, 300, 300)
            self.call("LineTo", 0, 1300, 300)
            self.call("FillRect", 0, 0x0000FF, 300, 500, 400, 200)
            self.call("Ellipse", 0, 1000.0, 500.0, 1400.5, 800.5)
            # The same text on grey, opaque once, then transparent again.
            self.call("FillRect", 0, 0xC0C0C0, 300, 1000, 1600, 400)
            self.call("SetTextStyle", 0, "宋体", font_size, 0)
            self.call("SetIsTransparence", False)
            self.call("DrawText", 0, "合计    金额", 300, 1000, 1600, 200, False)
            self.call("DrawText", 0, "合计    金额", 300, 1200, 1600, 200, False)
            # Bad pictures draw nothing.
            code, message = self.error_of("Image", 0, 2500, 300, 300, 300, "QUJD=", 0)
            self.assertEqual((code, message), (E_UNEXPECTED, "Uneven size in DecodeToStream."))
            self.assertIsNone(self.call("Image", 0, 2500, 700, 300, 300, b64(b"no picture here"), 0))
            # The three render styles.
            self.call("Image", 0, 300, 2000, 300, 300, b64(framed), 1)  # centred, cut to the box
            self.call("Image", 0, 800, 2000, 300, 300, b64(small), 1)  # centred at its own size
            self.call("Image", 0, 1300, 2000, 300, 300, b64(wide), 2)  # fitted
            self.call("Image", 0, 1800, 2000, 300, 300, b64(wide), 0)  # stretched
            # A line of text longer than its box.
            self.call("DrawText", 0, "合计金额合计金额合计金额合计金额", 300, 2600, 500, 200, False)

        pdf = self.print_document([page])
        self.assertEqual(screen, 96, "the pictures' sizes below assume a screen of 96 dpi")

        # LineTo: row 300 from 300 up to 1299; the end point and the rows around stay white.
        line = Raster(pdf, 1, 290, 290, 1020, 20, renderer="pdftocairo")
        self.assertEqual(line.colours([(300, 300), (800, 300), (1299, 300)], BLACK), [BLACK] * 3)
        self.assertEqual(line.colours([(299, 300), (1300, 300), (800, 299), (800, 301)], WHITE), [WHITE] * 4)
        r = Raster(pdf, 1, 250, 250, 1250, 600)
        # FillRect: right and bottom edges excluded.
        self.assertEqual(r.colours([(300, 500), (699, 699), (500, 600)], RED), [RED] * 3)
        self.assertEqual(r.colours([(700, 600), (500, 700), (299, 600), (500, 499)], WHITE), [WHITE] * 4)
        # Ellipse: 1400.5 and 800.5 round to 1400 and 800 (halves to even); the
        # outline touches columns 1000 and 1399, rows 500 and 799, and is hollow.
        self.assertTrue(r.ink(1000, 650) and r.ink(1399, 650) and r.ink(1200, 500) and r.ink(1200, 799))
        self.assertFalse(r.ink(999, 650) or r.ink(1400, 650) or r.ink(1200, 499) or r.ink(1200, 800))
        self.assertEqual(r.colours([(1200, 650)], WHITE), [WHITE])

        self.call("SetTextStyle", 0, "宋体", font_size, 0)  # the information context has no font of its own
        height = self.call("MeasureTextHeight", 0, "合计", 1600, False)
        gap = self.call("MeasureTextWidth", 0, "合计  ")
        top = 1000 + (200 - height) // 2
        cells = Raster(pdf, 1, 300, 1000, 1600, 400)
        # Between the words: the opaque cell is white, the transparent one shows the grey.
        self.assertEqual(cells.colours([(300 + gap, top + height // 2)], WHITE), [WHITE])
        self.assertEqual(cells.colours([(300 + gap, 200 + top + height // 2), (300 + gap, top - 5)], GREY), [GREY] * 2)

        pictures = Raster(pdf, 1, 250, 1950, 2200, 1000)
        # Centred and cut: the middle of the picture fills the box, its border is cut away.
        for (x, y), colour in (((310, 2010), RED), ((590, 2010), GREEN), ((310, 2290), BLUE), ((590, 2290), YELLOW),
                               ((300, 2050), RED), ((400, 2000), RED), ((599, 2050), GREEN), ((400, 2299), BLUE)):
            self.assertTrue(pictures.near(x, y, colour), ((x, y), pictures.at(x, y), colour))
        self.assertEqual(pictures.colours([(299, 2150), (600, 2150), (450, 1999), (450, 2300)], WHITE), [WHITE] * 4)
        # At its own size: 24 pixels at 96 dpi are 150 device pixels, centred.
        self.assertTrue(pictures.near(880, 2080, RED) and pictures.near(1020, 2220, YELLOW))
        self.assertEqual(pictures.colours([(870, 2150), (1030, 2150), (950, 2070), (950, 2230)], WHITE), [WHITE] * 4)
        # Fitted: 2:1 into a square box, 150 high in its middle.
        self.assertTrue(pictures.near(1310, 2080, RED) and pictures.near(1590, 2220, YELLOW))
        self.assertEqual(pictures.colours([(1450, 2070), (1450, 2230)], WHITE), [WHITE] * 2)
        # Stretched over the whole box.
        self.assertTrue(pictures.near(1805, 2005, RED) and pictures.near(2095, 2295, YELLOW))
        # The bad pictures left their boxes empty.
        empty = Raster(pdf, 1, 2500, 300, 300, 700)
        self.assertFalse(any(empty.ink(x, y) for x in range(2500, 2800, 10) for y in range(300, 1000, 10)))
        # The long line is cut at its box's right edge.
        clip = Raster(pdf, 1, 300, 2600, 900, 200)
        self.assertTrue(any(clip.ink(x, y) for x in range(300, 800, 4) for y in range(2600, 2800, 4)))
        self.assertFalse(any(clip.ink(x, y) for x in range(800, 1200, 2) for y in range(2600, 2800, 2)))

    def test_placement_of_words(self):
        self.call("SetPrinterPaper", 0, self.a4())
        size = 80
        self.call("SetTextStyle", 0, "宋体", size, 0)  # measured on the information context
        lh = self.call("MeasureTextHeight", 0, "LEFT", 3000, False)
        self.assertGreater(lh, size)
        # Boxes one word wide, whichever of these words is widest.
        narrow = 10 + max(self.call("MeasureTextWidth", 0, w)
                          for w in "ONE TWO THREE FOUR SIX SEVEN EIGHT NINE".split())

        def page():
            self.call("SetTextStyle", 0, "宋体", size, 0)  # a new document: the style again
            for h, word, y in ((0, "LEFT", 300), (2, "RIGHT", 700), (1, "CENTRE", 1100), (7, "MIDDLE", 1500)):
                self.call("SetTextAlign", h, 0)
                self.call("DrawText", 0, word, 300, y, 3000, 300, False)
            self.call("SetTextAlign", 0, 0)
            self.call("DrawText", 0, "TOPREF", 300, 2000, 1400, 600, True)      # wrapped: from the top
            self.call("DrawText", 0, "SINGLE", 1800, 2000, 1400, 600, False)    # one line: centred, VAlign 0
            self.call("SetTextAlign", 0, 2)
            self.call("DrawText", 0, "BOTTOM", 3300, 2000, 1400, 600, False)    # sits on the bottom
            self.call("SetTextAlign", 0, 1)
            self.call("DrawText", 0, "MIDWRAP", 300, 2800, 1400, 600, True)     # a wrapped text that fits
            self.call("SetTextAlign", 0, 0)
            # Wrapped in a box of two and a half lines: the third line, only
            # partly visible, is left out; in three lines exactly it stays.
            self.call("DrawText", 0, "ONE TWO THREE FOUR", 300, 3600, narrow, lh * 5 // 2, True)
            self.call("DrawText", 0, "SIX SEVEN EIGHT NINE", 2300, 3600, narrow, lh * 3, True)

        pdf = self.print_document([page])
        found = {w[0]: w[1:] for w in words(pdf, 1)}
        x0, _, x1, _ = found["LEFT"]
        self.assertAlmostEqual(x0, 300, delta=4)
        x0, _, x1, _ = found["RIGHT"]
        self.assertAlmostEqual(x1, 3300, delta=4)
        for word in ("CENTRE", "MIDDLE"):  # 1 and any other code centre the line
            x0, _, x1, _ = found[word]
            self.assertAlmostEqual((x0 + x1) / 2, 1800, delta=4, msg=word)

        top = found["TOPREF"][1]
        self.assertAlmostEqual(found["SINGLE"][1] - top, (600 - lh) // 2, delta=2)
        self.assertAlmostEqual(found["BOTTOM"][1] - top, 600 - lh, delta=2)
        self.assertAlmostEqual(found["MIDWRAP"][1] - (top + 800), round((600 - lh) / 2), delta=2)

        self.assertIn("TWO", found)
        self.assertNotIn("THREE", found)
        self.assertNotIn("FOUR", found)
        self.assertAlmostEqual(found["TWO"][1] - found["ONE"][1], lh, delta=2)
        self.assertIn("EIGHT", found)
        self.assertNotIn("NINE", found)

    def test_paper_sizes_and_orientation(self):
        # A size no paper has: the custom paper, 210 x 148.5 mm.
        self.call("SetPrinterPaperSize", 0, 2100.0, 1485.0)
        pdf = self.print_document([lambda: None])
        (w, h), = page_sizes(pdf)
        self.assertAlmostEqual(w, 2100 * 72 / 254, delta=0.5)
        self.assertAlmostEqual(h, 1485 * 72 / 254, delta=0.5)
        # Landscape with a custom size: exchanged for the first document, back for the second.
        self.call("SetPrinterPaperSize", 0, 1000.0, 2000.0)
        self.call("SetPrinterPaperOrientation", 0, 1)
        # The page as seen: 2000 wide and 1000 high after the exchange.
        sizes = [page_sizes(self.print_document([lambda: None]))[0] for _ in range(2)]
        self.assertAlmostEqual(sizes[0][0], 2000 * 72 / 254, delta=0.5)
        self.assertAlmostEqual(sizes[0][1], 1000 * 72 / 254, delta=0.5)
        self.assertAlmostEqual(sizes[1][0], 1000 * 72 / 254, delta=0.5)
        self.assertAlmostEqual(sizes[1][1], 2000 * 72 / 254, delta=0.5)
        # A second BeginDoc while printing is refused.
        self.call("SetPrinterPaper", 0, self.a4())
        self.call("BeginDoc", 0)
        self.assertEqual(self.error_of("BeginDoc", 0), (E_UNEXPECTED, "正在打印，不能进行纸张设置！"))
        self.call("EndDoc", 0)

    def test_printer_selection_and_queries(self):
        self.assertEqual(self.call("Hello"), "中文")
        self.assertEqual(self.call("GetPrinterIndex"), 0)
        self.call("GetPrinterDpiX", 2)
        self.assertEqual(self.call("GetPrinterIndex"), 2)
        for index in (3, 99, -1):  # unknown or negative: the current printer stays
            self.call("SetPrinterPaper", index, 0)
            self.assertEqual(self.call("GetPrinterIndex"), 2)
        self.assertEqual(self.call("GetPrinterPaperSize", 1, 8), "2100;2970")
        self.assertEqual(self.call("GetPrinterPapers", 7), "")
        self.assertEqual(self.error_of("GetPrinterPapers", -1), (E_UNEXPECTED, "List index out of bounds (-1)"))
        self.assertEqual(self.call("GetPrinterStatus", 2), "空闲")
        self.assertEqual(self.call("GetPrinterDriverName", 2), "Tulka PDF")
        self.assertEqual(self.call("GetPrinterPortName", 2), self.pdf_dir)
        self.assertIn('"WenQuanYi Zen Hei"', self.call("GetFontNames", 0))
        self.assertEqual(self.call("SplitText", 0, "文字", 10, 10), 0)
        # A service made by its class, not by a control, makes a control of its own.
        base = self.call("Get_BaseService")
        self.assertEqual(self.s.call(base["object"], "Hello"), "中文")
        self.assertEqual(self.call("Get_BaseService"), base)
        self.call("Close")
        self.assertEqual(self.call("GetPrinterIndex"), 0)
        marker = "页面报告的错误 %d" % os.getpid()
        self.call("Log", marker)
        dist = os.environ.get("TULKA_DIST_DIR") or os.path.join(os.path.dirname(__file__), "..", "build", "dist")
        data = next(os.path.join(dist, d) for d in os.listdir(dist) if d.lower() == "data")
        with open(os.path.join(data, "tulka.elf"), "rb") as f:
            self.assertIn(marker.encode("gbk"), f.read())


if __name__ == "__main__":
    unittest.main()
