"""Barcodes, watermarks, roll paper and label sheets of report templates,
printed by `tulka print` through the printing service on the PDF printer and
read back: zbarimg on the page rendered by pdftoppm, pdftotext, pdfinfo."""
import base64
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cupsfixture  # noqa: E402
from report_layout_test import png  # noqa: E402
from tulkarpc import TemplatesCase  # noqa: E402


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def page_sizes(pdf):
    """Each page's width and height in millimetres."""
    info = run("pdfinfo", "-f", "1", "-l", "1000", pdf)
    return [(float(w) * 25.4 / 72, float(h) * 25.4 / 72)
            for w, h in re.findall(r"Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts", info)]


def symbols(pdf, page=1):
    """What zbarimg reads on the page, as (symbology, text)."""
    stem = pdf + ".page"
    run("pdftoppm", "-r", "300", "-gray", "-png", "-f", str(page), "-l", str(page), "-singlefile", pdf, stem)
    out = subprocess.run(["zbarimg", "-q", stem + ".png"], capture_output=True, text=True).stdout
    return sorted(tuple(line.split(":", 1)) for line in out.splitlines())


def pixels(pdf, dpi=50):
    """The first page as rows of (r, g, b), rendered by pdftoppm."""
    data = subprocess.run(["pdftoppm", "-r", str(dpi), "-f", "1", "-l", "1", pdf], capture_output=True,
                          check=True).stdout
    fields, rest = data.split(b"\n", 3)[:3], data.split(b"\n", 3)[3]
    width, height = (int(v) for v in fields[1].split())
    return [[tuple(rest[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]


def words(pdf):
    """(x, y, word) of every word, per page, in millimetres."""
    out = run("pdftotext", "-bbox", pdf, "-")
    pages = []
    for page in out.split("<page ")[1:]:
        pages.append([(float(x) * 25.4 / 72, float(y) * 25.4 / 72, w) for x, y, w in
                      re.findall(r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">([^<]*)<', page)])
    return pages


# A receipt: an 80 mm roll of a header, a row of 5 mm per item and a footer band.
ROLL = {"paper": {"width": 80, "height": 0}, "margins": {"left": 4, "top": 5, "right": 4, "bottom": 6},
        "pages": [{"reportHeader": {"height": 10}, "elements": [
            {"type": "text", "x": 0, "y": 0, "width": 72, "height": 8, "field": "小票"},
            {"type": "table", "rows": [
                {"kind": 3, "height": 5, "cells": [{"text": "品名", "kind": 2, "width": 72}]}]},
            {"type": "text", "band": "footer", "x": 0, "y": 0, "width": 72, "height": 6, "field": "谢谢惠顾"}]}]}


class MediaCase(TemplatesCase):
    prefix = "tulka-media-"

    def print_report(self, name, template, master, rows=(), printer=None):
        """Prints the report `name` with `template` and returns its PDF (on
        the PDF printer) or the job's bytes (on a CUPS queue)."""
        with open(os.path.join(self.templates, name + ".json"), "w", encoding="utf-8") as f:
            json.dump(dict({"format": "tulka-report-template", "version": 1}, **template), f, ensure_ascii=False)
        document = {"reportName": name, "masterFields": [{"name": k, "value": v} for k, v in master.items()],
                    "gridList": [{"reportField": "明细", "detailDataUrl": "embedded",
                                  "detailFields": [{"name": "品名", "dataField": "g"}],
                                  "detailData": {"itemList": [{"g": g} for g in rows]}}]}
        path = os.path.join(self.tmp, name + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(document, f, ensure_ascii=False)
        shutil.rmtree(self.pdfs, ignore_errors=True)
        done = subprocess.run([os.path.join(self.dist, "tulka"), "print", path] + (["--printer", printer] if printer else []),
                              capture_output=True, text=True, env=self.env, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        if printer:
            return
        (pdf,) = glob.glob(os.path.join(self.pdfs, "*.pdf"))
        return pdf

    def log(self):
        (log_file,) = glob.glob(os.path.join(self.dist, "[dD]ata", "tulka.elf"))
        with open(log_file, encoding="gbk") as f:
            return f.read()


class ReportMediaTest(MediaCase):

    def test_barcodes_print_as_rectangles_that_a_reader_reads_back(self):
        def barcode(symbology, y, kind, field, height=20, width=70):
            return {"type": "barcode", "band": "page", "symbology": symbology, "x": 10, "y": y,
                    "width": width, "height": height, "kind": kind, "field": field}
        template = {"pages": [{"elements": [
            barcode("code128", 0, 1, "单号"),
            barcode("ean13", 30, 0, "6901234567892"),
            barcode("qr", 60, 1, "网址", height=40, width=40),
            barcode("ean13", 110, 0, "69012345"),     # too short for an EAN-13
            barcode("qr", 140, 1, "没有的字段", height=30, width=30),
            {"type": "text", "band": "page", "x": 0, "y": 180, "width": 100, "height": 8, "field": "条码之后"}]}]}
        master = {"单号": "SO-2024-0042", "网址": "https://例子.cn/订单?id=42"}
        pdf = self.print_report("条码", template, master)
        self.assertEqual(symbols(pdf), sorted([("CODE-128", "SO-2024-0042"), ("EAN-13", "6901234567892"),
                                               ("QR-Code", master["网址"])]))
        self.assertIn("条码之后", run("pdftotext", pdf, "-"))
        # Vectors: the page holds no picture.
        self.assertEqual(run("pdfimages", "-list", pdf).splitlines()[2:], [])
        log = self.log()
        self.assertIn("条码“69012345”（ean13）没有打印：值“69012345”不能编码（应为 12 或 13 位数字）", log)
        self.assertIn("主表没有字段“没有的字段”", log)

    def test_lines_boxes_pictures_and_a_watermark_under_or_over_the_page(self):
        # A black band across the middle of the page (a line 26 mm wide, which
        # the printing service draws after all else), a green picture of the
        # file and a blue one of a master field, a red rule; a red watermark
        # turned across the band.
        green = base64.b64encode(png(8, 8, (0, 200, 0))).decode()
        blue = base64.b64encode(png(8, 8, (0, 0, 220))).decode()
        elements = [
            {"type": "line", "band": "page", "x": 25, "y": 130, "width": 130, "height": 0, "line": {"width": 100}},
            {"type": "rectangle", "band": "page", "x": 60, "y": 200, "width": 60, "height": 20, "fill": "#0000FF"},
            {"type": "picture", "band": "page", "x": 0, "y": 0, "width": 20, "height": 20, "data": green},
            {"type": "picture", "band": "page", "x": 160, "y": 0, "width": 20, "height": 20, "kind": 1, "field": "标志"},
            {"type": "line", "band": "page", "x": 0, "y": 40, "width": 180, "height": 0,
             "line": {"width": 8, "color": "red"}}]
        for over in (False, True):
            with self.subTest(over=over):
                template = {"watermark": {"text": "样本副本", "over": over, "color": "#FF0000", "opacity": 1,
                                          "font": {"name": "黑体", "size": 90}},
                            "pages": [{"elements": elements}]}
                pdf = self.print_report("水印", template, {"标志": blue})
                page = pixels(pdf)  # 50 dpi: a millimetre is about 2 pixels
                at = lambda x, y: page[round((15 + y) * 50 / 25.4)][round((15 + x) * 50 / 25.4)]  # noqa: E731
                self.assertEqual(at(10, 10), (0, 200, 0))
                self.assertEqual(at(170, 10), (0, 0, 220))
                self.assertEqual(at(40, 40)[:2], (255, 0))
                red = lambda p: p[0] > 200 and p[1] < 90 and p[2] < 90  # noqa: E731
                box = [p for row in page[round(135 * 50 / 25.4):round(155 * 50 / 25.4)]
                       for p in row[round(42 * 50 / 25.4):round(168 * 50 / 25.4)]]
                outside = [p for row in page[round(177 * 50 / 25.4):round(200 * 50 / 25.4)] for p in row]
                self.assertGreater(sum(map(red, outside)), 30)
                self.assertEqual(sum(map(red, box)) > 30, over, "the watermark over the band: %s" % over)
                self.assertEqual(at(90, 210), (0, 0, 255))
                self.assertGreater(sum(1 for p in box if p == (0, 0, 0)), len(box) // 2)

    def test_a_picture_watermark_is_seen_through_on_white(self):
        # 200 pixels at 96 an inch: 53 mm square, centred on the sheet, half
        # seen: (0, 100, 200) on white is (128, 178, 228).
        picture = base64.b64encode(png(200, 200, (0, 100, 200))).decode()
        pdf = self.print_report("图片水印", {"watermark": {"picture": picture, "opacity": 0.5},
                                         "pages": [{"elements": []}]}, {})
        page = pixels(pdf)
        middle = page[len(page) // 2][len(page[0]) // 2]
        for got, want in zip(middle, (128, 178, 228)):
            self.assertAlmostEqual(got, want, delta=3)
        edge = page[len(page) // 2][round(len(page[0]) / 2 + 30 * 50 / 25.4)]
        self.assertEqual(edge, (255, 255, 255))

    def test_a_roll_page_is_as_long_as_its_content(self):
        template = ROLL
        for rows in (3, 60):
            with self.subTest(rows=rows):
                pdf = self.print_report("小票", template, {}, ["货%02d" % i for i in range(rows)])
                # 5 top + 10 header + rows of 5 + 6 footer + 6 bottom margin.
                (size,) = page_sizes(pdf)
                self.assertAlmostEqual(size[0], 80, delta=0.2)
                self.assertAlmostEqual(size[1], 5 + 10 + rows * 5 + 6 + 6, delta=0.5)
                text = run("pdftotext", pdf, "-")
                self.assertIn("谢谢惠顾", text)
                self.assertNotIn("页", text.replace("小票", ""))
                self.assertEqual(sum(1 for i in range(rows) if "货%02d" % i in text), rows)

    def test_labels_fill_the_sheet_from_the_start_position(self):
        # 3 × 8 labels of 70 × 37 mm on A4 without margins; the first sheet
        # starts at the fifth label, so 26 labels take two sheets.
        template = {"margins": {"left": 0, "top": 0.5, "right": 0, "bottom": 0},
                    "labels": {"columns": 3, "rows": 8, "width": 70, "height": 37, "start": 5},
                    "pages": [{"elements": [
                        {"type": "text", "x": 5, "y": 5, "width": 60, "height": 8, "kind": 1, "field": "品名"},
                        {"type": "rectangle", "x": 1, "y": 1, "width": 68, "height": 35}]}]}
        names = ["L%02d" % i for i in range(26)]
        pdf = self.print_report("标签", template, {"店名": "一号店"}, names)
        self.assertEqual([tuple(round(v) for v in size) for size in page_sizes(pdf)], [(210, 297)] * 2)
        pages = words(pdf)
        # Each name at the same place of its label: the labels' corners, 70 mm
        # across and 37 mm down from the margins', the first sheet's from the fifth.
        corners = [(70 * (i % 3), 0.5 + 37 * (i // 3)) for i in range(24)]
        for page, used in ((pages[0], corners[4:]), (pages[1], corners[:6])):
            placed = sorted(((x, y) for x, y, w in page if w in names), key=lambda p: (round(p[1]), p[0]))
            self.assertEqual(len(placed), len(used))
            offsets = [(x - cx, y - cy) for (x, y), (cx, cy) in zip(placed, used)]
            for dx, dy in offsets:
                self.assertAlmostEqual(dx, offsets[0][0], delta=0.3, msg=offsets)
                self.assertAlmostEqual(dy, offsets[0][1], delta=0.3, msg=offsets)
            self.assertTrue(5 < offsets[0][0] < 8 and 5 < offsets[0][1] < 13, offsets[0])
        # In the order of the rows, row by row.
        self.assertEqual([w for page in pages for _, _, w in sorted(page, key=lambda p: (round(p[1]), p[0]))
                          if w in names], names)


# What a receipt printer's driver adds to a PostScript queue: sizes of its
# own, up to 80 mm across and 10 m long, without margins.
RECEIPT_PPD_LINES = """*VariablePaperSize: True
*MaxMediaWidth: "227"
*MaxMediaHeight: "28346"
*HWMargins: 0 0 0 0
*CustomPageSize True: "pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice"
*ParamCustomPageSize Width: 1 points 72 227
*ParamCustomPageSize Height: 2 points 72 28346
*ParamCustomPageSize WidthOffset: 3 points 0 0
*ParamCustomPageSize HeightOffset: 4 points 0 0
*ParamCustomPageSize Orientation: 5 int 0 0
"""


class RollThroughCupsTest(MediaCase):
    """An 80 mm receipt on a CUPS receipt queue gets a paper as long as its content."""

    def test_a_receipt_through_cups_is_as_long_as_its_content(self):
        os.chmod(self.tmp, 0o755)  # the server's filters run as lp
        cups = os.path.join(self.tmp, "cups")
        self.env.update(CUPS_SERVER=cupsfixture.start(cups), TULKA_PDF_PRINTER="0")
        try:
            with open(os.path.join(cups, "conf", "ppd", "tulka-a4.ppd")) as f:
                ppd = f.read().replace("*HWMargins:", "*%HWMargins:")
            receipt_ppd = os.path.join(self.tmp, "receipt.ppd")
            with open(receipt_ppd, "w") as f:
                f.write(ppd.replace("*OpenUI *PageSize", RECEIPT_PPD_LINES + "*OpenUI *PageSize", 1))
            out = os.path.join(cups, "out", "receipt.out")
            subprocess.run(["lpadmin", "-p", "receipt", "-E", "-v", "file://" + out, "-P", receipt_ppd],
                           env=self.env, check=True, capture_output=True, timeout=60)
            self.print_report("小票", ROLL, {}, ["货%02d" % i for i in range(20)], printer="receipt")
            deadline = time.time() + 90
            while time.time() < deadline and not (os.path.exists(out) and os.path.getsize(out) > 0 and not subprocess.run(
                    ["lpstat", "-o", "receipt"], env=self.env, capture_output=True, text=True).stdout.strip()):
                time.sleep(0.2)
            with open(out, "rb") as f:
                job = f.read()
        finally:
            cupsfixture.stop(cups)
        media = re.search(rb"%%DocumentMedia: \S+ ([\d.]+) ([\d.]+)", job) or re.search(
            rb"%%BoundingBox: 0 0 ([\d.]+) ([\d.]+)", job)
        self.assertTrue(media, job[:800])
        width, height = (float(v) * 25.4 / 72 for v in media.groups())
        self.assertAlmostEqual(width, 80, delta=1)
        self.assertAlmostEqual(height, 5 + 10 + 20 * 5 + 6 + 6, delta=1)


if __name__ == "__main__":
    unittest.main()
