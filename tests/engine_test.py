"""The report engine from end to end: report data documents printed with
`tulka print` and reports driven by a page over `tulka stdio`, on the built-in
PDF printer, and the PDFs read back as a reader would (pdftotext, pdfimages,
pdftoppm)."""
import base64
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tulkarpc import Session  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DIST = os.environ.get("TULKA_DIST_DIR") or os.path.join(HERE, "..", "build", "dist")
SOURCE = os.environ.get("TULKA_SOURCE_DIR") or os.path.join(HERE, "..")
SALES = os.path.join(SOURCE, "examples", "sales-report.json")


def pdf_pages(path):
    """The text of each page of the PDF."""
    text = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True, check=True).stdout
    return text.split("\f")[:-1]


def ppm(path, page, dpi):
    """(width, height, rows of RGB bytes) of one page rendered by pdftoppm."""
    data = subprocess.run(["pdftoppm", "-r", str(dpi), "-f", str(page), "-l", str(page), path],
                          capture_output=True, check=True).stdout
    head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    width, height = int(head.group(1)), int(head.group(2))
    body = data[head.end():]
    return width, height, [body[y * width * 3:(y + 1) * width * 3] for y in range(height)]


class EngineTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        # A copy of the deliverables: the engine's data folder is its own.
        self.dist = os.path.join(self.tmp.name, "dist")
        shutil.copytree(DIST, self.dist, ignore=shutil.ignore_patterns("Data", "data"))
        self.pdfs = os.path.join(self.tmp.name, "pdf")
        self.env = dict(os.environ, TULKA_PDF_DIR=self.pdfs, TULKA_HEADLESS="1",
                        TULKA_REGISTRY_DIR=os.path.join(self.tmp.name, "registry"))
        self.env.pop("CUPS_SERVER", None)

    def tearDown(self):
        self.tmp.cleanup()

    def tulka_print(self, document, out):
        run = subprocess.run([os.path.join(self.dist, "tulka"), "print", document, "--out", out],
                             capture_output=True, text=True, env=self.env, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        return pdf_pages(out)

    def session(self):
        return Session(os.path.join(self.tmp.name, "registry"), os.path.join(self.dist, "tulka"), self.env)

    def printed(self):
        """The PDF files the PDF printer wrote, oldest first."""
        return sorted(glob.glob(os.path.join(self.pdfs, "*.pdf")), key=os.path.getmtime)

    def test_the_sales_report_prints_every_row_once_under_captions_on_every_page(self):
        with open(SALES, encoding="utf-8") as f:
            doc = json.load(f)
        grid = doc["gridList"][0]
        items = grid["detailData"]["itemList"]
        rows = [dict(zip(items["fields"], r)) for r in items["rows"]] if isinstance(items, dict) else items
        captions = [field["name"] for field in grid["detailFields"]]
        out = os.path.join(self.tmp.name, "sales.pdf")
        pages = self.tulka_print(SALES, out)
        n = len(pages)
        self.assertGreater(n, 1)
        self.assertIn(doc["reportName"], pages[0])
        for field in doc["masterFields"]:
            if "imageInfo" not in field:
                self.assertIn(str(field["value"]), pages[0], field["name"])
        for i, page in enumerate(pages):
            header = next(line for line in page.splitlines() if line.strip())
            for caption in captions:
                self.assertIn(caption, page if i == 0 else header, (i, caption))
            self.assertEqual(page.count("第 %d 页 / 共 %d 页" % (i + 1, n)), 1, i)
        text = "".join(pages)
        for row in rows:
            self.assertEqual(len(re.findall(r"\b%s\b" % re.escape(row["code"]), text)), 1, row["code"])
        total_qty = sum(int(r["qty"]) for r in rows)
        last = pages[-1]
        self.assertIn("合计", last)
        self.assertRegex(last, r"合计.*\b%d\b" % total_qty)
        self.assertNotIn("合计", "".join(pages[:-1]))
        # The logo is a picture of the PDF, at its own pixel size.
        images = subprocess.run(["pdfimages", "-list", out], capture_output=True, text=True, check=True).stdout
        self.assertRegex(images, r"\n\s+1\s+0\s+image\s+160\s+48\s")
        # On a full page the grid's outer lines run down the page at the left
        # margin (12 mm: 47 pixels at 100 dpi) and a row line crosses it
        # every row.
        width, height, px = ppm(out, 2, 100)

        def dark(x, y):
            r, g, b = px[y][x * 3:x * 3 + 3]
            return r + g + b < 300

        column = [y for y in range(height) if dark(47, y) or dark(46, y) or dark(48, y)]
        self.assertGreater(len(column), height * 0.7)
        crossings = [y for y in range(height) if all(dark(x, y) for x in range(60, width - 60, 25))]
        rows_on_page = len([line for line in pages[1].splitlines() if re.match(r"\s*\d+\.\s", line)])
        self.assertGreaterEqual(len(crossings), rows_on_page)

    def test_a_template_built_by_a_page_prints_the_same_in_a_new_process(self):
        templates = os.path.join(self.tmp.name, "templates")
        doc = json.dumps({"reportName": "发货单", "masterFields": [{"name": "客户", "value": "甲公司"}],
                          "gridList": [{"reportField": "明细", "detailDataUrl": "embedded",
                                        "detailFields": [{"name": "品名", "dataField": "g"},
                                                         {"name": "数量", "dataField": "q"}],
                                        "detailData": {"itemList": [{"g": "螺丝%d" % i, "q": str(i)}
                                                                    for i in range(1, 121)]}}]},
                         ensure_ascii=False)
        s = self.session()
        host = s.request("create", progid="TulkaHost.ReportHost")["result"]["object"]
        s.call(host, "SetSitePath", templates)
        self.assertEqual(s.call(host, "LoadDataFromTulka3", doc, 0), 0)
        s.call(host, "CreateTemplate", "发货单", 0)
        p = s.call(host, "AddTemplatePage")
        s.call(host, "SetTemplateReportBandVisible", p, True, True)
        s.call(host, "SetTemplateReportBandHeight", p, 20, 12)
        text = s.call(host, "AddTemplateText", p, 0.0, 10.0, 100.0, 8.0, False)
        s.call(host, "SetTemplateTextKind", p, text, 1, "客户")
        # In the report footer's 12 mm above the bottom margin (297 - 10 - 10 - 12 = 265): the footer band.
        total = s.call(host, "AddTemplateText", p, 100.0, 267.0, 80.0, 8.0, False)
        s.call(host, "SetTemplateTextKind", p, total, 8, "数量")
        s.call(host, "SetTemplateTextFieldFormat", p, total, 22)
        t = s.call(host, "AddTemplateTable", p)
        rows = [s.call(host, "AddTemplateTableRow", p, t) for _ in range(4)]
        s.call(host, "AddTemplateTableCell", p, t, rows[0], "发货明细", 0, 100.0)
        s.call(host, "AddTemplateTableCell", p, t, rows[0], "", 0, 60.0)
        s.call(host, "MergeTemplateTableCell", p, t, rows[0], 0, rows[0], 1)
        s.call(host, "SetTemplateTableCellKind", p, t, rows[0], 0, 1, 10.0)
        s.call(host, "SetTemplateTableCellFont", p, t, rows[0], 0, "黑体", 14, True, False, False)
        s.call(host, "SetTemplateTableCellTextAlign", p, t, rows[0], 0, 1, 1)
        for caption, width in (("品名", 100.0), ("数量", 60.0)):
            s.call(host, "AddTemplateTableCell", p, t, rows[1], caption, 0, width)
            s.call(host, "AddTemplateTableCell", p, t, rows[2], caption, 2, width)
        s.call(host, "AddTemplateTableCell", p, t, rows[3], "合计", 0, 100.0)
        s.call(host, "AddTemplateTableCell", p, t, rows[3], "数量", 8, 60.0)
        s.call(host, "SaveTemplate")
        s.call(host, "PrintWithoutDialog")
        self.assertEqual(s.close(), 0)
        with open(os.path.join(templates, "发货单.json"), encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual(saved["format"], "tulka-report-template")
        self.assertEqual(saved["pages"][0]["elements"][2]["merges"], [[0, 0, 0, 1]])

        s = self.session()
        host = s.request("create", progid="TulkaHost.ReportHost")["result"]["object"]
        s.call(host, "SetSitePath", templates)
        self.assertEqual(s.call(host, "LoadDataFromTulka3", doc, 0), 0)
        s.call(host, "PrintWithoutDialog")
        self.assertEqual(s.close(), 0)
        first, second = self.printed()
        self.assertEqual(pdf_pages(first), pdf_pages(second))
        pages = pdf_pages(second)
        self.assertIn("甲公司", pages[0])
        self.assertEqual("".join(pages).count("发货明细"), 1)
        self.assertIn("7,260.00", pages[-1])  # 1 + ... + 120, as format 22 shows it
        self.assertNotIn("7,260.00", "".join(pages[:-1]))
        self.assertIn("7260", pages[-1])

    def test_print_refuses_what_it_cannot_do_before_printing(self):
        missing = os.path.join(self.tmp.name, "没有的文件夹", "out.pdf")
        cases = [
            ("a preview without a display", ["--preview"], "预览需要图形显示"),
            ("--out into a missing folder", ["--out", missing], "无法写入 --out 的文件夹“" + os.path.dirname(missing)),
            ("--out into a file", ["--out", os.path.join(SALES, "out.pdf")], "Not a directory"),
        ]
        env = dict(self.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        for name, args, message in cases:
            with self.subTest(name):
                run = subprocess.run([os.path.join(self.dist, "tulka"), "print", SALES, *args],
                                     capture_output=True, text=True, env=env, timeout=120)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertEqual(self.printed(), [])
        self.assertFalse(os.path.exists(os.path.dirname(missing)))

    def test_group_and_page_footers_show_what_their_rows_hold(self):
        templates = os.path.join(self.tmp.name, "templates")
        os.makedirs(templates)
        cell = lambda text, kind=0, width=30: {"text": text, "kind": kind, "width": width}
        with open(os.path.join(templates, "分组单.json"), "w", encoding="utf-8") as f:
            json.dump({"format": "tulka-report-template", "version": 1, "pages": [{"elements": [
                {"type": "table", "groupBy": "分组", "rows": [
                    {"kind": 2, "cells": [cell("品名"), cell("数量")]},
                    {"kind": 3, "cells": [cell("品名", 2), cell("数量", 2)]},
                    {"kind": 4, "cells": [cell("分组", 2), cell("数量", 8)]},
                    {"kind": 6, "cells": [cell("本页合计"), cell("数量", 8)]}]}]}]}, f, ensure_ascii=False)
        s = self.session()
        host = s.request("create", progid="TulkaHost.ReportHost")["result"]["object"]
        s.call(host, "SetSitePath", templates)
        m = s.call(host, "AddDataTable", "主表")
        s.call(host, "AddDataColumn", m, "单号", 1)
        d = s.call(host, "AddDataTable", "明细")
        for name in ("单号", "分组", "品名", "数量"):
            s.call(host, "AddDataColumn", d, name, 1)
        for no in ("A1", "B2"):  # B2 has no detail rows
            s.call(host, "SetRowStr", m, s.call(host, "AddDataRow", m), 0, no)
        for values in (("A1", "甲组", "螺丝", "1"), ("A1", "甲组", "螺母", "2"), ("A1", "乙组", "垫片", "4")):
            r = s.call(host, "AddDataRow", d)
            for c, v in enumerate(values):
                s.call(host, "SetRowStr", d, r, c, v)
        s.call(host, "SetMasterDetailRelation", "单号", "单号")
        s.request("invoke", object=host, member="TemplateName", kind="put", args=["分组单"])
        s.call(host, "PrintWithoutDialog")
        self.assertEqual(s.close(), 0)
        (pdf,) = self.printed()
        first, second = pdf_pages(pdf)
        self.assertRegex(first, r"甲组\s+3\b")
        self.assertRegex(first, r"乙组\s+4\b")
        self.assertRegex(first, r"本页合计\s+7\b")
        self.assertIn("品名", second)
        self.assertNotIn("本页合计", second)

    def test_grids_of_the_automatic_layout_carry_their_table_names(self):
        grid = lambda name, field: {"reportField": name, "detailDataUrl": "embedded",
                                    "detailFields": [{"name": field, "dataField": "v"}],
                                    "detailData": {"itemList": [{"v": "%s%d" % (field, i)} for i in range(3)]}}
        doc = os.path.join(self.tmp.name, "两表.json")
        with open(doc, "w", encoding="utf-8") as f:
            json.dump({"reportName": "两表", "masterFields": [],
                       "gridList": [grid("销售明细", "货品"), grid("收款明细", "方式")]}, f, ensure_ascii=False)
        (page,) = self.tulka_print(doc, os.path.join(self.tmp.name, "两表.pdf"))
        lines = [line.strip() for line in page.splitlines() if line.strip()]
        for caption, header in (("销售明细", "货品"), ("收款明细", "方式")):
            self.assertIn(caption, lines)
            self.assertEqual(lines[lines.index(caption) + 1].split(), ["行号", header], lines)

    def test_rare_characters_print_in_a_font_that_has_them_or_are_named_in_the_log(self):
        # 𠀀 (CJK Extension B) is in fonts-hanazono; U+31350 (Extension H) in
        # no font of Debian's.
        doc = os.path.join(self.tmp.name, "生僻字.json")
        with open(doc, "w", encoding="utf-8") as f:
            json.dump({"reportName": "生僻字", "masterFields": [{"name": "姓名", "value": "王𠀀 \U00031350"}],
                       "gridList": []}, f, ensure_ascii=False)
        out = os.path.join(self.tmp.name, "生僻字.pdf")
        run = subprocess.run([os.path.join(self.dist, "tulka"), "print", doc, "--out", out, "--copies", "2"],
                             capture_output=True, text=True, env=self.env, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        fonts = subprocess.run(["pdffonts", out], capture_output=True, text=True, check=True).stdout
        self.assertIn("+HanaMin", fonts)
        self.assertIn("王𠀀", pdf_pages(out)[0])
        folder = next(e for e in os.listdir(self.dist) if e.lower() == "data")
        with open(os.path.join(self.dist, folder, "tulka.elf"), encoding="gbk") as f:
            log = f.read()
        self.assertEqual(log.count("没有字体能显示字符 U+31350"), 1, log)
        self.assertNotIn("U+20000", log)

    def test_texts_cut_off_by_their_boxes_are_named_once_and_marked_in_the_designer(self):
        templates = os.path.join(self.tmp.name, "templates")
        os.makedirs(templates)
        long_text = "这一行字比它的框宽得多所以会被截去"
        with open(os.path.join(templates, "截字.json"), "w", encoding="utf-8") as f:
            json.dump({"format": "tulka-report-template", "version": 1, "pages": [{"elements": [
                {"type": "text", "band": "page", "x": 0, "y": 0, "width": 20, "height": 6, "field": long_text},
                {"type": "text", "band": "page", "x": 30, "y": 0, "width": 15, "height": 6, "wrap": True,
                 "kind": 1, "field": "客户"},
                {"type": "text", "band": "page", "x": 60, "y": 0, "width": 60, "height": 6, "kind": 1, "field": "客户"},
                {"type": "table", "rows": [{"kind": 3, "cells": [{"text": "品名", "kind": 2, "width": 60}]}]}]}]},
                      f, ensure_ascii=False)
        journal = os.path.join(self.tmp.name, "desktop.txt")
        self.env.update(TULKA_DESKTOP_JOURNAL=journal)
        s = self.session()
        host = s.request("create", progid="TulkaHost.ReportHost")["result"]["object"]
        s.call(host, "SetSitePath", templates)
        m = s.call(host, "AddDataTable", "主表")
        s.call(host, "AddDataColumn", m, "客户", 1)
        s.call(host, "SetRowStr", m, s.call(host, "AddDataRow", m), 0, "甲乙丙丁公司")
        d = s.call(host, "AddDataTable", "明细")
        s.call(host, "AddDataColumn", d, "品名", 1)
        for i in range(150):
            s.call(host, "SetRowStr", d, s.call(host, "AddDataRow", d), 0, "螺丝%d" % i)
        s.request("invoke", object=host, member="TemplateName", kind="put", args=["截字"])
        s.call(host, "PrintWithoutDialog")
        (pdf,) = self.printed()
        self.assertGreater(len(pdf_pages(pdf)), 2)  # the page band's texts print on every sheet
        folder = next(e for e in os.listdir(self.dist) if e.lower() == "data")
        with open(os.path.join(self.dist, folder, "tulka.elf"), encoding="gbk") as f:
            log = f.read()
        s.call(host, "Design")
        self.assertEqual(s.close(), 0)
        fixed = "文本“%s”放不下它的框（20 × 6 毫米），打印时被截去" % long_text
        wrapped = "文本“客户”放不下它的框（15 × 6 毫米），打印时被截去"
        self.assertEqual((log.count(fixed), log.count(wrapped), log.count("放不下它的框")), (1, 1, 2), log)
        with open(journal, encoding="utf-8") as f:
            (design,) = [e["text"] for e in map(json.loads, f) if e["kind"] == "note" and e["caption"] == "design"]
        self.assertIn("; " + fixed, design)
        self.assertIn("; " + wrapped, design)

    def test_three_master_rows_print_three_sections(self):
        s = self.session()
        host = s.request("create", progid="TulkaHost.ReportHost")["result"]["object"]
        m = s.call(host, "AddDataTable", "主表")
        for name in ("样式名称", "单号", "客户"):
            s.call(host, "AddDataColumn", m, name, 1)
        d = s.call(host, "AddDataTable", "明细")
        for name in ("单号", "品名", "数量"):
            s.call(host, "AddDataColumn", d, name, 1)
        for no, customer in (("A1", "甲"), ("B2", "乙"), ("C3", "丙")):
            r = s.call(host, "AddDataRow", m)
            for c, v in enumerate(("出库单", no, customer)):
                s.call(host, "SetRowStr", m, r, c, v)
            for i in range(3):
                r = s.call(host, "AddDataRow", d)
                for c, v in enumerate((no, "%s-货%d" % (no, i), str(i + 1))):
                    s.call(host, "SetRowStr", d, r, c, v)
        s.call(host, "SetMasterDetailRelation", "单号", "单号")
        s.call(host, "PrintWithoutDialog")
        self.assertEqual(s.close(), 0)
        (pdf,) = self.printed()
        pages = pdf_pages(pdf)
        self.assertEqual(len(pages), 3)
        for page, (no, customer) in zip(pages, (("A1", "甲"), ("B2", "乙"), ("C3", "丙"))):
            self.assertIn("客户：", page)
            self.assertIn(customer, page)
            self.assertIn("第 1 页 / 共 1 页", page)
            self.assertEqual(re.findall(r"\w\d-货\d", page), ["%s-货%d" % (no, i) for i in range(3)])
            self.assertRegex(page, r"合计\s+6\b")

    def test_a_page_previews_and_exports_the_report_as_pdf_and_xlsx(self):
        doc = json.dumps({"reportName": "库存", "masterFields": [{"name": "仓库", "value": "一号仓"}],
                          "gridList": [{"reportField": "明细", "detailDataUrl": "embedded",
                                        "detailFields": [{"name": "货号", "dataField": "c"},
                                                         {"name": "数量", "dataField": "q"}],
                                        "detailData": {"itemList": [{"c": "H%04d" % i, "q": str(i)}
                                                                    for i in range(1, 151)]}}]},
                         ensure_ascii=False)
        pdf, xlsx = os.path.join(self.tmp.name, "库存.pdf"), os.path.join(self.tmp.name, "库存.xlsx")
        journal = os.path.join(self.tmp.name, "desktop.txt")
        self.env.update(TULKA_DESKTOP_FILES=pdf + "\n" + xlsx, TULKA_DESKTOP_JOURNAL=journal)
        s = self.session()
        host = s.request("create", progid="TulkaHost.ReportHost")["result"]["object"]
        self.assertEqual(s.call(host, "LoadDataFromTulka3", doc, 0), 0)
        s.call(host, "Preview")
        self.assertEqual(s.call(host, "ExportData", 0), 0)
        self.assertEqual(s.call(host, "ExportData", 0), 0)
        self.assertEqual(s.request("invoke", object=host, member="ExportTimes", kind="get")["result"], 2)
        self.assertEqual(s.close(), 0)
        pages = pdf_pages(pdf)
        with open(journal, encoding="utf-8") as f:
            notes = [e for e in map(json.loads, f) if e["kind"] == "note" and e["caption"] == "preview"]
        self.assertEqual([e["text"] for e in notes], ["page 1 of %d" % len(pages)])
        text = "".join(pages)
        for i in range(1, 151):
            self.assertEqual(text.count("H%04d" % i), 1, i)
        # The sheet as any reader sees it: the zip's worksheet XML, a row per detail row and the header.
        with zipfile.ZipFile(xlsx) as z:
            names = z.namelist()
            sheet = z.read(next(n for n in names if n.startswith("xl/worksheets/sheet"))).decode("utf-8")
            strings = z.read("xl/sharedStrings.xml").decode("utf-8") if "xl/sharedStrings.xml" in names else ""
        self.assertEqual(len(re.findall(r"<row\b", sheet)), 151)
        for value in ("行号", "货号", "数量", "H0001", "H0150"):
            self.assertIn(value, strings + sheet, value)

    def test_pictures_export_as_pictures_or_a_note(self):
        import random
        import struct
        import zlib
        random.seed(1)
        raw = b"".join(b"\0" + bytes(random.randrange(256) for _ in range(300)) for _ in range(100))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        logo = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 100, 100, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
        self.assertGreater(len(logo), 24000)  # its Base64 passes an .xlsx cell's 32767 characters
        xlsx, csv = os.path.join(self.tmp.name, "店.xlsx"), os.path.join(self.tmp.name, "店.csv")
        self.env.update(TULKA_DESKTOP_FILES=xlsx + "\n" + csv)
        s = self.session()
        host = s.request("create", progid="TulkaHost.ReportHost")["result"]["object"]
        m = s.call(host, "AddDataTable", "主表")
        for name, kind in (("门店", 1), ("标志", 3), ("印章", 3)):
            s.call(host, "AddDataColumn", m, name, kind)
        r = s.call(host, "AddDataRow", m)
        s.call(host, "SetRowStr", m, r, 0, "一号店")
        s.call(host, "SetRowStr", m, r, 1, base64.b64encode(logo).decode())
        s.call(host, "SetRowStr", m, r, 2, base64.b64encode(b"no picture").decode())
        self.assertEqual(s.call(host, "ExportData", 0), 0)
        self.assertEqual(s.call(host, "ExportData", 0), 0)
        self.assertEqual(s.close(), 0)
        with zipfile.ZipFile(xlsx) as z:
            media = [n for n in z.namelist() if n.startswith("xl/media/")]
            self.assertEqual([z.read(n) for n in media], [logo])
            text = "".join(z.read(n).decode("utf-8") for n in z.namelist() if n.endswith(".xml"))
        self.assertIn("一号店", text)
        self.assertIn("[图片]", text)  # the bytes that are no picture
        self.assertNotIn(base64.b64encode(logo).decode()[:100], text)
        with open(csv, encoding="utf-8-sig") as f:
            self.assertEqual(f.read().splitlines(), ["门店,标志,印章", "一号店,[图片],[图片]"])

    def export_pictures(self, pdf, picture, boxes=()):
        """The report of a master row with `picture`, exported as `pdf` (with
        `boxes`, (x, y, size) in mm, a template of the picture in each), and
        the container's peak memory in MB."""
        from hostile_input_test import memory_of
        self.env.update(TULKA_DESKTOP_FILES=pdf)
        s = self.session()
        host = s.request("create", progid="TulkaHost.ReportHost")["result"]["object"]
        m = s.call(host, "AddDataTable", "主表")
        s.call(host, "AddDataColumn", m, "门店", 1)
        s.call(host, "AddDataColumn", m, "标志", 3)
        r = s.call(host, "AddDataRow", m)
        s.call(host, "SetRowStr", m, r, 0, "一号店")
        s.call(host, "SetRowStr", m, r, 1, base64.b64encode(picture).decode())
        if boxes:
            s.call(host, "CreateTemplate", "标志", 0)
            p = s.call(host, "AddTemplatePage")
            for x, y, size in boxes:
                text = s.call(host, "AddTemplateText", p, float(x), float(y), float(size), float(size), False)
                s.call(host, "SetTemplateTextKind", p, text, 1, "标志")
        self.assertEqual(s.call(host, "ExportData", 0), 0)
        _, peak = memory_of(s.proc.pid)
        self.assertEqual(s.close(), 0)
        return peak

    def test_a_huge_picture_in_a_small_box_costs_what_it_shows_in_the_export(self):
        from hostile_input_test import huge_jpeg, huge_solid_png
        # 8000 × 8000 pixels (256 MB decoded whole), drawn as the logo fitted
        # into 40 × 15 mm: 326 × 326 pixels of the page at its 600 dpi. A PNG
        # is reduced row by row as it is read, a JPEG decoded at an eighth.
        colour = (20, 120, 220)
        pictures = (("PNG", huge_solid_png(8000, 8000, colour), colour, 80),
                    ("JPEG", huge_jpeg(8000, 8000, whole=True), (128, 128, 128), 80))
        for kind, data, expected, bound in pictures:
            with self.subTest(kind):
                pdf = os.path.join(self.tmp.name, "标志%s.pdf" % kind)
                peak = self.export_pictures(pdf, data)
                self.assertLess(peak, bound, "MB at the peak of exporting an 8000 × 8000 %s" % kind)
                images = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, check=True).stdout
                self.assertRegex(images, r"\n\s+1\s+0\s+image\s+326\s+326\s.*\s600\s+600\s")
                # At 100 dpi the logo fills 55 × 55 pixels beside the margin.
                width, height, px = ppm(pdf, 1, 100)
                shown = [(x, y) for y in range(120) for x in range(300)
                         if all(abs(a - b) <= 8 for a, b in zip(px[y][x * 3:x * 3 + 3], expected))]
                xs, ys = [x for x, _ in shown], [y for _, y in shown]
                self.assertEqual((min(xs), min(ys), max(xs), max(ys)), (99, 49, 153, 103), kind)
                self.assertEqual(len(shown), 55 * 55, kind)

    def test_one_picture_in_two_sizes_is_drawn_at_each(self):
        from hostile_input_test import huge_solid_png
        pdf = os.path.join(self.tmp.name, "两个标志.pdf")
        self.export_pictures(pdf, huge_solid_png(2000, 2000), [(0, 0, 10), (20, 0, 40)])
        images = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, check=True).stdout
        # Each at the page's 600 dpi in its box (8 and 38 mm inside its edges).
        drawn = sorted(tuple(int(line.split()[i]) for i in (3, 4, 12, 13)) for line in images.splitlines()[2:])
        self.assertEqual(drawn, [(188, 188, 600, 600), (897, 897, 600, 600)], images)

    def test_a_template_fault_fails_the_action_with_its_place_and_the_data_stays(self):
        templates = os.path.join(self.tmp.name, "templates")
        os.makedirs(templates)
        bad = '{\n  "format": "tulka-report-template",\n  "pages": [1,]\n}\n'
        with open(os.path.join(templates, "坏.json"), "w", encoding="utf-8") as f:
            f.write(bad)
        doc = json.dumps({"reportName": "坏", "masterFields": [{"name": "客户", "value": "甲公司"}],
                          "gridList": [{"reportField": "明细", "detailDataUrl": "embedded",
                                        "detailFields": [{"name": "品名", "dataField": "g"}],
                                        "detailData": {"itemList": [{"g": "螺丝"}]}}]}, ensure_ascii=False)
        # tulka print: the load goes through, the print fails with the template's own message.
        shutil.copytree(templates, os.path.join(self.dist, "data", "Templates"))
        path = os.path.join(self.tmp.name, "坏-data.json")
        with open(path, "w", encoding="utf-8") as f:
            f.write(doc)
        run = subprocess.run([os.path.join(self.dist, "tulka"), "print", path], capture_output=True, text=True,
                             env=self.env, timeout=120)
        self.assertEqual(run.returncode, 1)
        self.assertIn("第 3 行第 15 列：应为 JSON 值", run.stderr)
        self.assertNotIn("数据加载失败", run.stderr)
        self.assertEqual(self.printed(), [])
        # A page: the designer shows the fault, then the data once the file is fixed.
        journal = os.path.join(self.tmp.name, "desktop.txt")
        self.env.update(TULKA_DESKTOP_JOURNAL=journal)
        s = self.session()
        host = s.request("create", progid="TulkaHost.ReportHost")["result"]["object"]
        s.call(host, "SetSitePath", templates)
        self.assertEqual(s.call(host, "LoadDataFromTulka3", doc, 0), 0)
        s.call(host, "Design")
        with open(os.path.join(templates, "坏.json"), "w", encoding="utf-8") as f:
            f.write(bad.replace("[1,]", '[{"elements": [{"type": "text", "kind": 1, "field": "客户"}]}]'))
        s.call(host, "Design")
        s.call(host, "PrintWithoutDialog")
        self.assertEqual(s.close(), 0)
        with open(journal, encoding="utf-8") as f:
            designs = [e["text"] for e in map(json.loads, f) if e["kind"] == "note" and e["caption"] == "design"]
        self.assertEqual(len(designs), 2, designs)
        self.assertIn("第 3 行第 15 列：应为 JSON 值", designs[0])
        self.assertTrue(designs[1].endswith("坏.json: 1 pages"), designs[1])
        (pdf,) = self.printed()
        self.assertIn("甲公司", pdf_pages(pdf)[0])

if __name__ == "__main__":
    unittest.main()
