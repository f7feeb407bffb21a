"""Calculated fields, conditional styles and the laid-out .xlsx export of a
template, through `tulka print` and the report host as pages use them: the
host's expression language reaches the engine through the object model."""
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_layout_test as layout  # noqa: E402
from tulkarpc import Session, TemplatesCase  # noqa: E402

ROWS = [{"g": "螺丝", "q": "4", "p": "2.5"}, {"g": "螺母", "q": "10", "p": "1,200.25"},
        {"g": "退货垫片", "q": "-3", "p": "7"}]
FIELDS = [("品名", "g"), ("数量", "q"), ("单价", "p")]


def cell(text, kind=0, width=30, **more):
    return dict(text=text, kind=kind, width=width, **more)


def invoice(calculated, detail_cells):
    return {"format": "tulka-report-template", "version": 1, "calculated": calculated, "pages": [{"reportHeader": {"height": 10}, "elements": [
        {"type": "text", "x": 0, "y": 0, "width": 120, "height": 8, "kind": 18, "field": "'收货：' + 仓库"},
        {"type": "table", "rows": [
            {"kind": 2, "cells": [cell("品名", width=40), cell("数量"), cell("单价"), cell("金额"), cell("说明", width=50)]},
            {"kind": 3, "cells": detail_cells},
            {"kind": 5, "cells": [cell("合计", width=40), cell(""), cell(""), cell("金额", 8, format=22),
                                  cell("", width=50)]},
        ], "merges": [[2, 0, 2, 2]]}]}]}


DETAIL = [cell("品名", 2, 40), cell("数量", 2), cell("单价", 2),
          cell("金额", 2, format=22, rules=[{"op": "<", "value": 0, "color": "red", "bold": True}]),
          cell("UPPER(品名) + '@' + 仓库", 18, 50)]
GOOD = [{"name": "金额", "expression": "数量 * 单价"}]


class ReportFeaturesTest(TemplatesCase):
    prefix = "tulka-features-"

    def tulka_print(self, name, *extra):
        doc = os.path.join(self.tmp, name + ".json")
        with open(doc, "w", encoding="utf-8") as f:
            json.dump(layout.grid_document(name, FIELDS, ROWS), f, ensure_ascii=False)
        return subprocess.run([os.path.join(self.dist, "tulka"), "print", doc, "--out",
                               os.path.join(self.tmp, name + ".pdf"), *extra],
                              capture_output=True, text=True, env=self.env, timeout=120)

    def test_calculated_fields_print_their_values_and_sums(self):
        self.write_template("发货单", invoice(GOOD, DETAIL))
        run = self.tulka_print("发货单")
        self.assertEqual(run.returncode, 0, run.stderr)
        (page,) = layout.pdf_pages(os.path.join(self.tmp, "发货单.pdf"))
        lines = [" ".join(line.split()) for line in page.splitlines()]
        self.assertIn("收货：一号仓", lines)
        for row in ("螺丝 4 2.5 10.00 螺丝@一号仓", "螺母 10 1,200.25 12,002.50 螺母@一号仓",
                    "退货垫片 -3 7 -21.00 退货垫片@一号仓"):
            self.assertIn(row, lines)
        self.assertIn("合计 11,991.50", lines)

    def test_the_negative_amount_is_red_on_the_printed_page(self):
        self.write_template("发货单", invoice(GOOD, DETAIL))
        self.assertEqual(self.tulka_print("发货单").returncode, 0)
        pdf = os.path.join(self.tmp, "发货单.pdf")
        words = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True, text=True,
                               check=True).stdout
        boxes = {w: tuple(float(v) for v in box) for *box, w in re.findall(
            r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<', words)}
        reds = {w: red_pixels(pdf, boxes[w]) for w in ("-21.00", "10.00", "12,002.50")}
        self.assertGreater(reds["-21.00"], 20, reds)
        self.assertEqual(reds["10.00"] + reds["12,002.50"], 0, reds)

    def test_a_faulty_expression_fails_the_print_naming_the_field_and_place(self):
        cases = [  # expression, what stderr says
            ("数量 * (单价", "计算字段“金额”：表达式“数量 * (单价”第 9 个字符处有错：缺少匹配的 ) "),
            ("数量 * 价钱", "计算字段“金额”：表达式“数量 * 价钱”第 6 个字符处有错：不能识别的标识符 价钱"),
            ("数量 * 单价)", "计算字段“金额”：表达式“数量 * 单价)”第 8 个字符处有错：多余的“)”"),
            ("100 / (数量 - 4)", "计算字段“金额”在“明细”表第 1 行：表达式“100 / (数量 - 4)”计算失败：浮点运算错误：除数为零"),
        ]
        for expression, said in cases:
            with self.subTest(expression=expression):
                path = self.write_template("发货单", invoice([{"name": "金额", "expression": expression}], DETAIL))
                with open(path, "rb") as f:
                    before = f.read()
                run = self.tulka_print("发货单")
                self.assertEqual(run.returncode, 1)
                self.assertIn(said, run.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "发货单.pdf")))

    def test_the_laid_out_report_exports_as_xlsx_with_merges_fonts_and_formats(self):
        self.write_template("发货单", invoice(GOOD, DETAIL))
        target = os.path.join(self.tmp, "发货单.report.xlsx")
        journal = os.path.join(self.tmp, "journal")
        env = dict(self.env, TULKA_DESKTOP_FILES=target, TULKA_DESKTOP_JOURNAL=journal)
        s = Session(os.path.join(self.tmp, "registry"), os.path.join(self.dist, "tulka"), env)
        host = s.create("TulkaHost.ReportHost")
        doc = layout.grid_document("发货单", FIELDS, ROWS)
        self.assertEqual(s.call(host, "LoadDataFromTulka3", json.dumps(doc, ensure_ascii=False), 0), 0)
        exported = s.call(host, "ExportData", 0)
        self.assertEqual(s.close(), 0)
        if exported != 0:
            with open(journal, encoding="utf-8") as f:
                self.fail(f.read())
        sheet = read_xlsx(target)
        cells = {c["value"]: c for c in sheet["cells"]}
        self.assertEqual(cells[-21]["format"], "#,##0.00")
        self.assertEqual(cells[-21]["color"], "FFFF0000")
        self.assertTrue(cells[-21]["bold"])
        self.assertFalse(cells[12002.5]["bold"])
        self.assertEqual(cells[2.5]["format"], "0.0")
        self.assertEqual(cells[1200.25]["format"], "#,##0.00")
        self.assertEqual(cells[11991.5]["format"], "#,##0.00")
        self.assertEqual((cells["收货：一号仓"]["font"], cells["说明"]["size"]), ("宋体", 10))
        self.assertEqual(cells["螺丝@一号仓"]["value"], "螺丝@一号仓")
        self.assertIn("第 1 页 / 共 1 页", cells)
        # 合计 merged over 品名 to 单价, beside its total; the grid's lines are the cells' borders.
        total = cells["合计"]
        (merged,) = [m for m in sheet["merged"] if m[0] == total["at"]]
        self.assertEqual((merged[1][0], merged[1][1] + 1), (total["at"][0], cells[11991.5]["at"][1]))
        self.assertEqual(merged[1][1] - merged[0][1], 2)
        self.assertEqual(cells["品名"]["border"], "thin")
        # The free text ending inside the 金额 column makes no column of its own.
        self.assertEqual([m for m in sheet["merged"] if m[0] == cells[-21]["at"]], [])


READ_XLSX = """
import json, sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).active
cells = [{"value": c.value, "at": [c.row, c.column], "format": c.number_format, "bold": bool(c.font.b),
          "color": c.font.color.rgb if c.font.color and c.font.color.type == "rgb" else None, "font": c.font.name, "size": c.font.sz,
          "border": c.border.left.style}
         for row in sheet.iter_rows() for c in row if c.value is not None]
merged = [[[r.min_row, r.min_col], [r.max_row, r.max_col]] for r in sheet.merged_cells.ranges]
print(json.dumps({"cells": cells, "merged": merged}, ensure_ascii=False))
"""


def read_xlsx(path):
    """Debian's openpyxl (python3-openpyxl) reads the workbook as Excel would."""
    return json.loads(subprocess.run(["/usr/bin/python3", "-c", READ_XLSX, path], capture_output=True, text=True,
                                     check=True).stdout)


def red_pixels(pdf, box):
    """The clearly red pixels inside `box` (points) of the PDF's first page
    rendered at 72 dpi."""
    x0, y0, x1, y1 = (int(v) for v in box)
    ppm = subprocess.run(["pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-x", str(x0), "-y", str(y0),
                          "-W", str(x1 - x0 + 1), "-H", str(y1 - y0 + 1), pdf], capture_output=True,
                         check=True).stdout
    magic, width, height, top, pixels = ppm.split(maxsplit=4)
    assert magic == b"P6" and top == b"255"
    return sum(1 for i in range(0, int(width) * int(height) * 3, 3)
               if pixels[i] > 150 and pixels[i + 1] < 90 and pixels[i + 2] < 90)


if __name__ == "__main__":
    unittest.main()
