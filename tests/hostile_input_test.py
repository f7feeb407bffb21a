"""Requests a hostile or careless page can send to the printing service
through `tulka stdio`: each must end in an answer, at a cost in memory and
time that follows what is drawn, and the container keeps serving."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reportservice_test as rst  # noqa: E402
from tulkarpc import Session  # noqa: E402


def huge_jpeg(width=10000, height=10000, whole=False):
    """A baseline grey JPEG of about 140 bytes whose frame claims width ×
    height: its scan stops at once, and the decoder fills the rest in grey.
    Whole, the scan holds every block (two bits each, mid grey), for
    decoders that refuse a scan cut short."""
    def segment(marker, body):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
    one_code = bytes([1] + [0] * 15) + b"\0"  # one code of one bit, for symbol 0
    return (b"\xff\xd8" + segment(0xDB, b"\0" + b"\1" * 64) +
            segment(0xC0, struct.pack(">BHHB", 8, height, width, 1) + b"\1\x11\0") +
            segment(0xC4, b"\x00" + one_code) + segment(0xC4, b"\x10" + one_code) +
            segment(0xDA, b"\1\1\0\0\x3f\0") +
            (b"\0" * ((-(-width // 8) * -(-height // 8) * 2 + 7) // 8) if whole else b"") + b"\xff\xd9")


def solid_png(width, height, colour):
    return rst.png_of_rows(width, height, (b"\0" + bytes(colour) * width) * height)


def huge_bmp(width=10000, height=10000):
    """A BMP of 70 bytes whose header claims width × height: its rows are
    missing, and the decoder leaves them black."""
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 70, 0, 0, 54) + header + b"\0" * 16


def huge_solid_png(width=10000, height=10000, colour=(20, 120, 220), interlaced=False):
    """A PNG of one colour in a palette of one, one bit a pixel: a few KB
    whose 100 million pixels a whole decode would hold as 400 MB. Interlaced,
    its rows come in Adam7's seven passes, each a picture of its own."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    images = passes if interlaced else [(0, 0, 1, 1)]
    deflate = zlib.compressobj(9)
    data = b""
    for x0, y0, dx, dy in images:
        columns, rows = (width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy
        if columns > 0 and rows > 0:
            data += b"".join(deflate.compress(b"\0" * (1 + (columns + 7) // 8)) for _ in range(rows))
    data += deflate.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 3, 0, 0, int(interlaced))) +
            chunk(b"PLTE", bytes(colour)) + chunk(b"IDAT", data) + chunk(b"IEND", b""))


# Under AddressSanitizer (tools/test-sanitized) every allocation carries its
# shadow, red zones and a quarantine: the same work takes about twice the memory.
SANITIZED = bool(os.environ.get("ASAN_OPTIONS"))


def memory_of(pid):
    """(resident now, highest resident) of a process, in MB, as a build
    without the sanitizers would hold it."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f)
    return tuple(int(fields[k].split()[0]) // 1024 // (2 if SANITIZED else 1) for k in ("VmRSS", "VmHWM"))


class HostileInputTest(rst.PdfPrinterSession, unittest.TestCase):
    def test_a_picture_claiming_a_huge_size_costs_what_is_drawn(self):
        self.assertEqual((len(huge_jpeg()) < 200, len(huge_bmp())), (True, 70))
        pictures = [rst.b64(huge_jpeg()), rst.b64(huge_bmp())]
        picture = pictures[0]
        pid = self.s.proc.pid
        self.call("BeginDoc", 0)
        self.call("BeginPage", 0)
        for i in range(8):  # stretched and fitted, each kind
            self.call("Image", 0, 100 + 150 * i, 100, 100, 100, pictures[i // 2 % 2], i % 2 * 2)
        held, peak = memory_of(pid)
        self.assertLess(peak, 300, "MB at the peak of eight pictures into 100 × 100 boxes")
        self.call("Image", 0, 100, 400, 100, 100, picture, 1)  # its own size, cut to the box
        held, _ = memory_of(pid)
        self.assertLess(held, 200, "MB held by the page")
        self.call("EndPage", 0)
        self.call("EndDoc", 0)

    def test_a_huge_picture_is_decoded_as_far_as_it_shows(self):
        colour = (20, 120, 220)
        pictures = [("PNG", huge_solid_png(colour=colour), colour),
                    ("interlaced PNG", huge_solid_png(colour=colour, interlaced=True), colour),
                    ("JPEG", huge_jpeg(), (128, 128, 128))]
        pid = self.s.proc.pid
        boxes = []

        def page():
            for row, (kind, data, expected) in enumerate(pictures):
                picture = rst.b64(data)
                self.assertLess(len(picture), 100000)
                top = 300 + 600 * row
                # Stretched and fitted into 100 × 100, then at its own size
                # (62,500 device pixels wide), cut to a box of 300 × 300.
                for i, (style, size) in enumerate(((0, 100), (2, 100), (1, 300))):
                    left = 300 + 500 * i
                    self.call("Image", 0, left, top, size, size, picture, style)
                    boxes.append((left, top, size, kind, style, expected))
        pdf = self.print_document([page])
        _, peak = memory_of(pid)
        self.assertLess(peak, 80, "MB at the peak of nine pictures of 10000 × 10000 pixels")
        for left, top, size, kind, style, expected in boxes:
            r = rst.Raster(pdf, 1, left, top, size, size)
            middle = (left + size // 2, top + size // 2)
            corners = [(left + 2, top + 2), (left + size - 3, top + size - 3)]
            self.assertEqual(r.colours([middle] + corners, expected), [expected] * 3, (kind, style))

    def test_a_huge_picture_shown_at_its_own_size_in_a_window_is_not_decoded_for_it(self):
        # The window is modal and nothing ends it here: its peak is read once
        # it shows, and the container is ended.
        journal = os.path.join(self.tmp.name, "desktop.txt")
        s = Session(os.path.join(self.tmp.name, "registry2"), env=dict(os.environ, TULKA_DESKTOP_JOURNAL=journal))
        try:
            rs = s.request("create", progid="TulkaBase.ReportService")["result"]["object"]
            s.send(json.dumps({"jsonrpc": "2.0", "id": 99, "method": "invoke", "params": {
                "object": rs, "member": "TestReceiveImage", "kind": "call", "args": [rst.b64(huge_solid_png())]}}))
            shown = None
            for _ in range(600):
                if os.path.exists(journal):
                    with open(journal, encoding="utf-8") as f:
                        shown = next((e for e in map(json.loads, f) if e["kind"] == "modal"), None)
                if shown or s.proc.poll() is not None:
                    break
                time.sleep(0.05)
            self.assertIsNotNone(shown, "the window never showed")
            _, peak = memory_of(s.proc.pid)
        finally:
            s.proc.kill()
            s.proc.wait()
        self.assertLess(peak, 80, "MB at the peak of a window for a picture of 10000 × 10000 pixels")

    def test_what_one_document_may_hold_is_bounded(self):
        self.call("BeginDoc", 0)
        self.call("BeginPage", 0)
        failed = None
        for i in range(40):  # 4 million pixels each, every one different
            picture = rst.b64(solid_png(2000, 2000, (i, 0, 0)))
            reply = self.s.request("invoke", object=self.rs, member="Image", kind="call",
                                   args=[0, 0, 0, 2000, 2000, picture, 0])
            if "error" in reply:
                failed = i, reply["error"]["message"]
                break
        self.assertEqual(failed, (25, "文档中的图片过多：超过上限100000000像素"))
        held, _ = memory_of(self.s.proc.pid)
        self.assertLess(held, 700)
        self.call("EndPage", 0)
        self.call("EndDoc", 0)
        # A new document starts with nothing held.
        self.call("BeginDoc", 0)
        self.call("BeginPage", 0)
        self.call("Image", 0, 0, 0, 2000, 2000, picture, 0)
        self.call("EndDoc", 0)

    def test_texts_are_bounded(self):
        longest = 1 << 20
        members = [("MeasureTextWidth", lambda t: [0, t]), ("MeasureTextHeight", lambda t: [0, t, 1000, True]),
                   ("MeasureEnglishCharHeight", lambda t: [0, t, 1000, False]),
                   ("DrawText", lambda t: [0, t, 100, 100, 1000, 1000, True])]
        self.call("BeginDoc", 0)
        self.call("BeginPage", 0)
        for member, args in members:
            for text in ("x" * (longest + 1), "合" * (longest // 3 + 1)):
                code, message = self.error_of(member, *args(text))
                self.assertEqual(message, "文字过长：%d 字节，超过上限 %d 字节" % (len(text.encode()), longest), member)
            self.call(member, *args("x" * longest))
        _, peak = memory_of(self.s.proc.pid)
        self.assertLess(peak, 400, "MB at the peak of texts of 1 MiB")
        self.call("EndDoc", 0)



SHEET_NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'


def xlsx(path, rows, strings=None):
    """A workbook of one sheet: `rows` an iterable of the <row> elements' XML,
    `strings` one of the shared strings' <si> elements' XML (none: no such part)."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.xml", '<workbook %s xmlns:r="http://schemas.openxmlformats.org/officeDocument/'
                   '2006/relationships"><sheets><sheet name="s" sheetId="1" r:id="rId1"/></sheets></workbook>'
                   % SHEET_NS)
        z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/'
                   '2006/relationships"><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>')
        for name, head, parts, tail in (("xl/worksheets/sheet1.xml", "<worksheet %s><sheetData>" % SHEET_NS, rows,
                                         "</sheetData></worksheet>"),
                                        ("xl/sharedStrings.xml", "<sst %s>" % SHEET_NS, strings, "</sst>")):
            if parts is None:
                continue
            with z.open(name, "w", force_zip64=True) as f:
                f.write(head.encode())
                chunk = []
                for part in parts:
                    chunk.append(part)
                    if len(chunk) == 100000:
                        f.write("".join(chunk).encode())
                        chunk = []
                f.write(("".join(chunk) + tail).encode())


def small_xls(path, patch):
    """A small .xls (written by python3-xlwt) with its bytes changed by `patch`."""
    script = ("import xlwt\nb = xlwt.Workbook()\ns = b.add_sheet('s')\ns.write(0, 0, 'a')\ns.write(1, 0, 1)\n"
              "s.write(2, 0, 2.5)\nb.save(%r)\n" % path)
    subprocess.run(["/usr/bin/python3", "-c", script], check=True)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    patch(data)
    with open(path, "wb") as f:
        f.write(data)


def claim(rows, columns):
    """The DIMENSIONS record (14 bytes: rows from, to; columns from, to) claims rows × columns."""
    def patch(data):
        at = data.index(b"\x00\x02\x0e\x00")
        data[at + 4:at + 18] = struct.pack("<IIHHH", 0, rows, 0, columns, 0)
    return patch


def overlong_margin(data):
    """The BOTTOMMARGIN record says it is 59 bytes long, not 8: FreeXL reads past its end."""
    data[data.index(b"\x29\x00\x08\x00") + 2] = 59


class HostileSheetTest(unittest.TestCase):
    """LoadDataFromXls of files small on disk that claim or spread far: the
    memory follows what the file holds, or the file is refused."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def load(self, name):
        """(the error message or None, the highest resident memory in MB of the
        container and of any process it ran, as an unsanitized build holds it)."""
        s = Session(os.path.join(self.tmp.name, "registry"))
        host = s.request("create", progid="TulkaHost.ReportHost")["result"]["object"]
        reply = s.request("invoke", object=host, member="LoadDataFromXls", kind="call",
                          args=[os.path.join(self.tmp.name, name)])
        s.proc.stdin.close()
        s.proc.stdout.read()
        _, status, usage = os.wait4(s.proc.pid, 0)
        s.proc.returncode = os.waitstatus_to_exitcode(status)
        s.proc.stdout.close()
        self.assertEqual(s.proc.returncode, 0)
        return reply.get("error", {}).get("message"), usage.ru_maxrss // 1024 // (2 if SANITIZED else 1)

    def test_files_that_spread_or_claim_far_cost_what_they_hold(self):
        path = lambda name: os.path.join(self.tmp.name, name)
        with open(path("small.csv"), "w") as f:
            f.write("a,b\n1,2\n")
        _, baseline = self.load("small.csv")
        # A cell at XFD in each of 200,000 rows; a row's cell each a column
        # further on; 2×10⁷ empty shared strings, two of them used; a
        # DIMENSIONS record of 65536 × 256; 8 MB of commas; a record that
        # makes FreeXL read past its buffers.
        xlsx(path("far.xlsx"), ('<row><c r="XFD%d" t="inlineStr"><is><t>x</t></is></c></row>' % (i + 1)
                                for i in range(200000)))
        xlsx(path("spread.xlsx"), ('<row><c r="%s1"><v>1</v></c></row>' % column(i) for i in range(16384)))
        xlsx(path("strings.xlsx"), ['<row><c t="s"><v>0</v></c><c t="s"><v>19999999</v></c></row>'],
             ("<si/>" for _ in range(20000000)))
        small_xls(path("claims.xls"), claim(65536, 256))
        small_xls(path("damaged.xls"), overlong_margin)
        with open(path("commas.csv"), "w") as f:
            f.write("a\n" + ("," * 16000 + "\n") * 500)
        # Each took from 250 MB to over 4 GB before; a small multiple of what
        # the file holds now.
        cases = [
            ("far.xlsx", None, 100),
            ("spread.xlsx", "的单元格太分散：16384 个有值的单元格要占表格的", 100),
            ("strings.xlsx", None, 100),
            # (Under AddressSanitizer the reader's child dies of the bound
            # instead of hearing of it from FreeXL.)
            ("claims.xls", "不是有效的 .xls 文件（" + ("无法读取其内容" if SANITIZED else "它声明的大小所需的内存超过上限"), 100),
            ("commas.csv", None, 100),
            ("damaged.xls", "不是有效的 .xls 文件（无法读取其内容）", 100),
        ]
        for name, message, most in cases:
            with self.subTest(name):
                self.assertLess(os.path.getsize(path(name)), 10 << 20)
                error, peak = self.load(name)
                if message is None:
                    self.assertIsNone(error)
                else:
                    self.assertIn(message, error or "")
                    self.assertIn(path(name), error)
                self.assertLess(peak - baseline, most, "MB above a small file's %d MB" % baseline)


def column(i):
    """The letters of the column at 0-based position i."""
    name = ""
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        name = chr(65 + r) + name
    return name

if __name__ == "__main__":
    unittest.main()
