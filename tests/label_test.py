"""Labels through ReportService.PrintBarcode into LabelModule.dll: PDF pages
whose texts pdftotext reads and whose barcodes zbarimg decodes, TSPL to a
serial label printer, and the reasons a label is not printed."""
import glob
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import cupsfixture  # noqa: E402
from posfixture import DistCase, session  # noqa: E402
from receipt_test import Pty  # noqa: E402

ITEMS = [("可口可乐 330ml", "3.00", "6901234567892"), ("农夫山泉", "2.00", "6921168509256")]


def need(*tools):
    for t in tools:
        if not shutil.which(t):
            raise RuntimeError(t + " is missing: run tools/setup")


class LabelTest(DistCase):
    @classmethod
    def setUpClass(cls):
        need("pdftotext", "pdftoppm", "pdfinfo", "zbarimg")
        super().setUpClass()

    def setUp(self):
        super().setUp()
        self.pdf_dir = os.path.join(self.settings, "pdf")
        self.start()

    def start(self, **env):
        self.s = session(self.settings, self.dist, TULKA_PDF_DIR=self.pdf_dir, **env)
        self.rs = self.s.request("create", progid="TulkaBase.ReportService")["result"]["object"]
        pos = self.s.request("create", progid="TulkaBase.PosService")["result"]["object"]
        self.label = self.s.request("invoke", object=pos, member="BarcodePrintService", kind="get")["result"]["object"]

    def tearDown(self):
        self.assertEqual(self.s.close(), 0)

    def configure(self, text):
        with open(os.path.join(self.settings, "LabelModule.ini"), "w") as f:
            f.write(text)

    def save_items(self, items=ITEMS, columns=("品名", "单价", "条码")):
        s, rs = self.s, self.rs
        s.call(rs, "ClearDataset")
        s.call(rs, "AddDataTable", "master")
        s.call(rs, "AddDataColumn", 0, "店名", 1)
        s.call(rs, "AddDataTable", "items")
        for name in columns:
            s.call(rs, "AddDataColumn", 1, name, 1)
        for r, row in enumerate(items):
            s.call(rs, "AddDataRow", 1)
            for c, v in enumerate(row):
                s.call(rs, "SetRowStr", 1, r, c, v)
        s.call(rs, "SaveDatasetToFile")

    def last_error(self):
        return self.s.request("invoke", object=self.label, member="LastError", kind="get")["result"]

    def printed_pdf(self):
        files = glob.glob(os.path.join(self.pdf_dir, "*.pdf"))
        self.assertEqual(len(files), 1, files)
        return files[0]

    def decode(self, pdf):
        """Every page's symbols as zbarimg reads them from a 300 dpi picture."""
        out = os.path.join(self.settings, "page")
        subprocess.run(["pdftoppm", "-r", "300", "-png", pdf, out], check=True, timeout=60)
        found = []
        for png in sorted(glob.glob(out + "*.png")):
            r = subprocess.run(["zbarimg", "-q", png], capture_output=True, text=True, timeout=60)
            found.append(r.stdout.strip())
            os.remove(png)
        return found

    def test_pdf_labels_with_barcodes(self):
        cases = [
            ("ean13", ITEMS, ["EAN-13:" + code for _, _, code in ITEMS]),
            ("code128", [("苹果", "5.50", "TK-0001")], ["CODE-128:TK-0001"]),
            ("qr", [("香蕉", "4.00", "https://shop.example/p/42?n=香蕉")], ["QR-Code:https://shop.example/p/42?n=香蕉"]),
        ]
        for kind, items, symbols in cases:
            with self.subTest(kind=kind):
                shutil.rmtree(self.pdf_dir, ignore_errors=True)
                self.configure("[Printer]\nLanguage=pdf\n[Label]\nBarcodeType=%s\nTitle=文多超市\n" % kind)
                self.save_items(items)
                self.s.call(self.rs, "PrintBarcode", 2)
                self.assertEqual(self.last_error(), "")
                pdf = self.printed_pdf()
                info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
                self.assertRegex(info, r"Pages: +%d\n" % (2 * len(items)))
                text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True, check=True).stdout
                for name, price, _ in items:
                    self.assertIn(name, text)
                    self.assertIn("￥" + price, text)
                self.assertIn("文多超市", text)
                expected = [sym for sym in symbols for _ in range(2)]
                self.assertEqual(self.decode(pdf), sorted(expected, key=lambda s: symbols.index(s)))
                # The settings were written afresh: the count is this sheet's.
                self.assertEqual(self.s.call(self.rs, "GetBarcodePrintCount"), 2 * len(items))

    def test_pdf_labels_through_a_cups_queue(self):
        folder = os.path.join(self.tmp.name, "cups")
        server = cupsfixture.start(folder)
        self.addCleanup(cupsfixture.stop, folder)
        out = os.path.join(folder, "out", "tulka-a4.out")
        self.assertEqual(self.s.close(), 0)
        self.start(CUPS_SERVER=server)
        self.configure("[Printer]\nLanguage=pdf\nPdfPrinter=tulka-a4\n")
        self.save_items()
        self.s.call(self.rs, "PrintBarcode", 1)
        self.assertEqual(self.last_error(), "")
        # Read once the job has left the queue: its prolog quotes "%%EOF" long before its end.
        end = time.monotonic() + 60
        while time.monotonic() < end and subprocess.run(["lpstat", "-h", server, "-o", "tulka-a4"], capture_output=True,
                                                         text=True, timeout=30).stdout.strip():
            time.sleep(0.2)
        with open(out, "rb") as f:
            job = f.read()
        self.assertTrue(job.startswith(b"%!PS"), job[:40])
        self.assertIn(b"%%Pages: 2", job)

    def test_tspl_to_a_serial_label_printer(self):
        p = Pty()
        self.addCleanup(p.close)
        self.configure("[Printer]\nLanguage=tspl\nPort=serial:%s\n[Label]\nWidth=50\nHeight=30\n" % p.path)
        self.save_items()
        self.s.call(self.rs, "PrintBarcode", 1)
        self.assertEqual(self.last_error(), "")
        lines = p.drain().decode("gbk").split("\r\n")
        self.assertEqual(lines[:4], ["SIZE 50 mm,30 mm", "GAP 2 mm,0 mm", "DIRECTION 1", "CLS"])
        self.assertIn('TEXT 16,16,"TSS24.BF2",0,1,1,"可口可乐 330ml"', lines)
        self.assertIn('TEXT 16,48,"TSS24.BF2",0,1,1,"￥3.00"', lines)
        self.assertIn('BARCODE 16,80,"128",120,1,0,2,2,"6921168509256"', lines)
        self.assertEqual(lines.count("PRINT 1,1"), 2)
        # The printers' GBK font has no euro sign (CP936 keeps it in a byte of its own).
        self.save_items([("欧洲巧克力", "€2.50", "")])
        self.s.call(self.rs, "PrintBarcode", 1)
        self.assertEqual(self.last_error(), "文字“€”无法用GBK编码打印")
        self.assertEqual(p.drain(), b"")

    def test_zpl_rendered_by_an_independent_renderer(self):
        need("node")
        renderer = os.path.join(os.path.dirname(__file__), "node", "zplrender.cjs")
        if not os.path.isdir(os.path.join(os.path.dirname(renderer), "node_modules", "zpl-renderer-js")):
            raise RuntimeError("zpl-renderer-js is missing: run tools/setup")
        p = Pty()
        self.addCleanup(p.close)
        wide = "TULKA-LABEL-CODE-TOO-WIDE-ABCD"
        for kind, items, symbols, error in [
            ("code128", [("Cola", "3.00", "TK-0001"), ("Water", "2.00", "TK-0002")], ["CODE-128:TK-0001", "CODE-128:TK-0002"],
             ""),
            ("ean13", [("Apple", "5.50", "6901234567892")], ["EAN-13:6901234567892"], ""),
            # Digits in pairs: 246 dots at module width 2, not 356 on the 320 of the label.
            ("code128", [("Pear", "4.00", "6921168509256")], ["CODE-128:6921168509256"], ""),
            # 211 modules: narrowed to one dot each.
            ("code128", [("Plum", "1.00", "20270104-POS01-000123")], ["CODE-128:20270104-POS01-000123"], ""),
            ("code128", [("Kiwi", "1.00", wide)], [""],
             "标签已打印，没有条码：条码“%s”太宽：最窄也要365点，打印宽度只有288点" % wide),
        ]:
            with self.subTest(kind=kind, code=items[0][2]):
                self.configure("[Printer]\nLanguage=zpl\nPort=serial:%s\n[Label]\nBarcodeType=%s\n" % (p.path, kind))
                self.save_items(items)
                self.s.call(self.rs, "PrintBarcode", 1)
                self.assertEqual(self.last_error(), error)
                zpl = p.drain()
                prefix = os.path.join(self.settings, kind)
                subprocess.run(["node", renderer, prefix, "40", "30"], input=zpl, check=True, timeout=120,
                               capture_output=True)
                found = []
                for i in range(len(items)):
                    r = subprocess.run(["zbarimg", "-q", "%s-%d.png" % (prefix, i)], capture_output=True, text=True,
                                       timeout=60)
                    found.append(r.stdout.strip())
                self.assertEqual(found, symbols)

    def test_labels_that_are_not_printed(self):
        cases = [
            ("[Printer]\nLanguage=tspl\n", ITEMS, 1, "没有设置标签打印机：请在%s/LabelModule.ini的[Printer]中设置Port"
             % self.settings),
            ("[Printer]\nLanguage=tspl\nPort=serial:/dev/ttyUSB98\n", ITEMS, 1,
             "设备</dev/ttyUSB98>不存在：请检查设备是否已连接、电源是否打开"),
            ("[Printer]\nLanguage=pdf\n[Label]\nBarcodeType=ean13\n", [("坏码", "1", "12345")], 1,
             "条码<12345>不是EAN-13：应为12或13位数字"),
            ("[Printer]\nLanguage=pdf\n", [], 1, "没有要打印的标签：数据集没有记录"),
            ("[Printer]\nLanguage=pdf\n", ITEMS, 0, "标签份数0不对：应为1到9999"),
            ("[Printer]\nLanguage=escp\n", ITEMS, 1, "标签语言<escp>未知：应为tspl、zpl或pdf"),
            ("[Printer]\nLanguage=pdf\n[Counter]\nLimitOn=1\nLimit=3\nCount=2\n", ITEMS, 1,
             "标签打印次数将超过上限（3张）"),
        ] + [
            # A wrong check digit is refused alike, whatever the printer would make of it.
            ("[Printer]\nLanguage=%s\nPort=serial:/dev/ttyUSB98\n[Label]\nBarcodeType=ean13\n" % language,
             [("苹果", "5.50", "6901234567890")], 1, "条码<6901234567890>的校验位不对：应为6901234567892")
            for language in ["pdf", "tspl", "zpl"]
        ]
        for ini, items, copies, error in cases:
            with self.subTest(error=error):
                self.configure(ini)
                self.save_items(items)
                self.s.call(self.rs, "PrintBarcode", copies)
                self.assertEqual(self.last_error(), error)
        # A table with neither the name nor the code would print prices alone.
        self.configure("[Printer]\nLanguage=pdf\n")
        self.save_items([("A01", "5.50")] * 26, columns=("货号", "单价"))
        self.s.call(self.rs, "PrintBarcode", 1)
        self.assertEqual(self.last_error(), "标签数据没有“品名”列，也没有“条码”列（数据的列：货号、单价）")
        self.assertFalse(os.path.exists(self.pdf_dir))
        # A damaged dataset file.
        with open(os.path.join(self.dist, "Data", "billdetail.cds"), "r+b") as f:
            f.truncate(40)
        self.configure("[Printer]\nLanguage=pdf\n")
        self.s.call(self.rs, "PrintBarcode", 1)
        self.assertTrue(self.last_error().startswith("数据文件<%s>已损坏：内容不完整" % os.path.join(
            self.dist, "Data", "billdetail.cds")), self.last_error())


if __name__ == "__main__":
    unittest.main()
