"""What the automatic layout and templates print, read back from the PDF of
`tulka print` (pdftotext, pdftoppm): long master values, the page band, the
totals row, pictures that cannot be drawn."""
import base64
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tulkarpc import DIST, Session, printing_env  # noqa: E402


def pdf_pages(path):
    text = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True, check=True).stdout
    return text.split("\f")[:-1]


def png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# 70 bytes whose header claims 45567 x 37323 pixels.
CLAIMING_GIF = (b"GIF89a" + struct.pack("<HH", 45567, 37323) + b"\x80\x00\x00" + b"\x00" * 6 + b",\x00\x00\x00\x00" +
                struct.pack("<HH", 45567, 37323) + b"\x00\x02\x02\x44\x01\x00;").ljust(70, b"\x00")


def grid_document(name, fields, rows, master=None):
    """A report of one embedded grid: `fields` are (caption, data field)."""
    return {"reportName": name, "masterFields": master or [{"name": "仓库", "value": "一号仓"}],
            "gridList": [{"reportField": "明细", "detailDataUrl": "embedded",
                          "detailFields": [{"name": c, "dataField": f} for c, f in fields],
                          "detailData": {"itemList": rows}}]}


class ReportLayoutTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tulka-layout-")
        self.dist = os.path.join(self.tmp, "dist")
        shutil.copytree(DIST, self.dist, ignore=shutil.ignore_patterns("Data", "data"))
        self.pdfs = os.path.join(self.tmp, "pdf")
        self.env = printing_env(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def tulka_print(self, document, expect=0):
        path = os.path.join(self.tmp, document["reportName"] + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(document, f, ensure_ascii=False)
        run = subprocess.run([os.path.join(self.dist, "tulka"), "print", path], capture_output=True, text=True,
                             env=self.env, timeout=120)
        self.assertEqual(run.returncode, expect, run.stderr)
        return run

    def pdf_files(self):
        return sorted(glob.glob(os.path.join(self.pdfs, "*.pdf")) + glob.glob(os.path.join(self.pdfs, ".*.pdf")))

    def test_the_totals_row_sums_amounts_by_their_values_and_caption_words(self):
        columns = [  # caption, values, summed as
            ("期初", ["11", "22", "33"], "66"),
            ("月销量", ["101", "202", "404"], "707"),
            ("日销售额", ["100.5", "200.25", "300"], "600.75"),
            ("期末库存", ["5001", "6002", "7003"], "18006"),
            ("单价", ["1.5", "2.5", "3.5"], None),            # a price by its caption
            ("货号", ["0012", "0034", "0056"], None),         # a code by its caption and its leading zeros
            ("结算", ["20240305", "20240306", "20240307"], None),  # dates written as numbers
            ("折扣", ["0.95", "0.9", "0.85"], None),          # rates
            ("商品", ["6901234567890", "6901234567891", "6901234567892"], None),  # bar codes
        ]
        fields = [(c, "f%d" % i) for i, (c, _, _) in enumerate(columns)]
        rows = [{"f%d" % i: values[r] for i, (_, values, _) in enumerate(columns)} for r in range(3)]
        self.tulka_print(grid_document("月报", fields, rows))
        (pdf,) = self.pdf_files()
        total = next(line for line in pdf_pages(pdf)[-1].splitlines() if "合计" in line)
        sums = re.findall(r"[\d.,]+", total.split("合计", 1)[1])
        self.assertEqual(sums, [s for _, _, s in columns if s], total)

    def test_a_long_master_value_continues_on_the_next_sheets(self):
        for tokens, width in ((1000, 5), (10000, 6)):  # 5,000 and 60,000 characters
            with self.subTest(characters=tokens * width):
                shutil.rmtree(self.pdfs, ignore_errors=True)
                value = "".join("记%0*d" % (width - 1, i) for i in range(tokens))
                master = [{"name": "客户", "value": "甲公司"}, {"name": "备注", "value": value},
                          {"name": "经办", "value": "张三"}]
                rows = [{"g": "螺丝%d" % i, "q": str(i)} for i in range(1, 4)]
                self.tulka_print(grid_document("长备注", [("品名", "g"), ("数量", "q")], rows, master))
                (pdf,) = self.pdf_files()
                pages = pdf_pages(pdf)
                n = len(pages)
                self.assertGreater(n, 1)
                text = ""
                for i, page in enumerate(pages):
                    self.assertEqual(page.count("第 %d 页 / 共 %d 页" % (i + 1, n)), 1, i)
                    text += re.sub(r"\s+", "", re.sub(r"第 \d+ 页 / 共 \d+ 页", "", page))
                printed = sum(1 for i in range(tokens) if "记%0*d" % (width - 1, i) in text)
                self.assertEqual(printed, tokens)
                self.assertTrue(value in text, "the value's characters are not all in order")
                # The fields after it and the grid follow the whole value.
                self.assertLess(text.index(value), text.index("经办：张三"))
                self.assertLess(text.index("经办：张三"), text.index("螺丝1"))
                # The grid's header stays with its first row.
                self.assertTrue("螺丝1" in next(page for page in pages if "品名" in page),
                                "the grid's header is alone at the foot of a sheet")

    def test_the_rows_stop_above_the_texts_of_the_page_footer(self):
        templates = os.path.join(self.dist, "data", "Templates")
        os.makedirs(templates)
        template = {"format": "tulka-report-template", "version": 1, "pages": [{"elements": [
            {"type": "text", "band": "page", "x": 0, "y": 250, "width": 180, "height": 8, "field": "制表人：张三"},
            {"type": "table", "rows": [
                {"kind": 2, "cells": [{"text": "品名", "width": 90}, {"text": "数量", "width": 90}]},
                {"kind": 3, "cells": [{"text": "品名", "kind": 2, "width": 90},
                                      {"text": "数量", "kind": 2, "width": 90}]}]}]}]}
        with open(os.path.join(templates, "页脚.json"), "w", encoding="utf-8") as f:
            json.dump(template, f, ensure_ascii=False)
        rows = [{"g": "螺丝%03d" % i, "q": str(i)} for i in range(1, 201)]
        self.tulka_print(grid_document("页脚", [("品名", "g"), ("数量", "q")], rows))
        (pdf,) = self.pdf_files()
        words = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True, text=True, check=True).stdout
        pages = words.split("<page ")[1:]
        self.assertGreater(len(pages), 1)
        seen = []
        for i, page in enumerate(pages):
            boxes = [(float(y0), float(y1), w) for y0, y1, w in
                     re.findall(r'yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)<', page)]
            footer = [y0 for y0, _, w in boxes if w.startswith("制表人")]
            self.assertEqual(len(footer), 1, i)
            rows_here = [(y1, w) for _, y1, w in boxes if w.startswith("螺丝")]
            self.assertTrue(rows_here, i)
            self.assertLess(max(y1 for y1, _ in rows_here), footer[0], i)
            seen += [w for _, w in rows_here]
        self.assertEqual(seen, [r["g"] for r in rows])

    def test_a_picture_that_cannot_be_drawn_is_an_empty_box_and_the_report_prints(self):
        s = Session(os.path.join(self.tmp, "registry"), os.path.join(self.dist, "tulka"), self.env)
        host = s.create("TulkaHost.ReportHost")
        m = s.call(host, "AddDataTable", "主表")
        s.call(host, "AddDataColumn", m, "样式名称", 1)
        s.call(host, "SetRowStr", m, s.call(host, "AddDataRow", m), 0, "图片单")
        d = s.call(host, "AddDataTable", "明细")
        s.call(host, "AddDataColumn", d, "品名", 1)
        s.call(host, "AddDataColumn", d, "图片", 3)
        for i, picture in enumerate((png(8, 8, (0, 160, 0)), CLAIMING_GIF, png(8, 8, (0, 0, 200)))):
            r = s.call(host, "AddDataRow", d)
            s.call(host, "SetRowStr", d, r, 0, "货%d" % i)
            s.call(host, "SetRowStr", d, r, 1, base64.b64encode(picture).decode())
        self.assertNotIn("error", s.request("invoke", object=host, member="PrintWithoutDialog", kind="call", args=[]))
        self.assertEqual(s.close(), 0)
        (pdf,) = self.pdf_files()
        text = pdf_pages(pdf)[0]
        for i in range(3):
            self.assertIn("货%d" % i, text)
        images = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, check=True).stdout
        self.assertEqual(len(re.findall(r"^\s+1\s+\d+\s+image\s+8\s+8\s", images, re.M)), 2, images)
        # "data" and "Data" are one folder, spelled as whoever made it first.
        (log_file,) = glob.glob(os.path.join(self.dist, "[dD]ata", "tulka.elf"))
        with open(log_file, encoding="gbk") as f:
            log = f.read()
        self.assertIn("第 2 行“图片”列的图片无法打印，打印为空框：图片过大（45567×37323像素）", log)


if __name__ == "__main__":
    unittest.main()
