"""Grouped reports printed by `tulka print` and read back from the PDF
(pdftotext): group headers with their values, each level's sums, the running
sum carried from page to page, and the page footer band the rows keep above."""
import glob
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tulkarpc import TemplatesCase  # noqa: E402

REGIONS = [("华东", ["上海店", "杭州店"]), ("华北", ["北京店", "天津店", "济南店"]), ("华南", ["广州店"])]


def cells(*pairs):
    return [{"kind": kind, "text": text, "width": 45} for kind, text in pairs]


TEMPLATE = {"format": "tulka-report-template", "version": 1, "pages": [{
    "pageFooter": {"height": 15},
    "elements": [
        {"type": "table", "groups": [{"field": "区域"}, {"field": "门店"}], "rows": [
            {"kind": 2, "cells": cells((0, "品名"), (0, "门店"), (0, "金额"), (0, "累计"))},
            {"kind": 2, "cells": cells((0, "承前页"), (0, ""), (16, "金额"), (0, ""))},
            {"kind": 7, "level": 0, "cells": cells((0, "区域："), (2, "区域"), (8, "金额"), (0, ""))},
            {"kind": 3, "cells": cells((2, "品名"), (2, "门店"), (2, "金额"), (15, "金额"))},
            {"kind": 4, "level": 1, "cells": cells((0, "门店小计"), (2, "门店"), (8, "金额"), (9, ""))},
            {"kind": 4, "level": 0, "cells": cells((0, "区域合计"), (2, "区域"), (8, "金额"), (11, "金额"))},
            {"kind": 6, "cells": cells((0, "过次页"), (0, ""), (17, "金额"), (0, ""))},
            {"kind": 5, "cells": cells((0, "总计"), (12, "金额"), (8, "金额"), (9, ""))}]},
        {"type": "text", "band": "pageFooter", "x": 0, "y": 4, "width": 180, "height": 8, "field": "签收人：________"}]}]}


def document(name):
    rows, n = [], 0
    for region, shops in REGIONS:
        for shop in shops:
            for _ in range(9):
                n += 1
                rows.append({"r": region, "s": shop, "g": "货品%03d" % n, "a": str(n * 10)})
    return {"reportName": name, "masterFields": [{"name": "仓库", "value": "一号仓"}],
            "gridList": [{"reportField": "明细", "detailDataUrl": "embedded",
                          "detailFields": [{"name": c, "dataField": f} for c, f in
                                           (("区域", "r"), ("门店", "s"), ("品名", "g"), ("金额", "a"))],
                          "detailData": {"itemList": rows}}]}, rows


class ReportGroupsTest(TemplatesCase):
    prefix = "tulka-groups-"

    def print_report(self, name, template):
        with open(os.path.join(self.templates, name + ".json"), "w", encoding="utf-8") as f:
            json.dump(template, f, ensure_ascii=False)
        doc, rows = document(name)
        path = os.path.join(self.tmp, name + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False)
        run = subprocess.run([os.path.join(self.dist, "tulka"), "print", path], capture_output=True, text=True,
                             env=self.env, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        (pdf,) = glob.glob(os.path.join(self.tmp, "pdf", "*.pdf"))
        return pdf, rows

    def test_groups_print_their_values_and_sums_and_carry_the_running_sum(self):
        pdf, rows = self.print_report("分组", TEMPLATE)
        text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True, check=True).stdout
        pages = [[re.sub(r"\s+", " ", line).strip() for line in page.splitlines() if line.strip()]
                 for page in text.split("\f")[:-1]]
        self.assertGreater(len(pages), 1)
        everything = [line for page in pages for line in page]
        running = 0
        for row in rows:
            running += int(row["a"])
            self.assertEqual(everything.count("%s %s %s %d" % (row["g"], row["s"], row["a"], running)), 1, row)
        for region, shops in REGIONS:
            members = [int(r["a"]) for r in rows if r["r"] == region]
            self.assertIn("区域： %s %d" % (region, sum(members)), everything)
            self.assertIn("区域合计 %s %d %.2f" % (region, sum(members), sum(members) / len(members)), everything)
            for shop in shops:
                self.assertIn("门店小计 %s %d 9" % (shop, sum(int(r["a"]) for r in rows if r["s"] == shop)), everything)
        total = sum(int(r["a"]) for r in rows)
        self.assertIn("总计 %d %d %d" % (max(int(r["a"]) for r in rows), total, len(rows)), pages[-1])
        # What one page carries on, the next carries in; the first carries nothing in, the last nothing on.
        carried = 0
        for i, page in enumerate(pages):
            ins = [line for line in page if line.startswith("承前页")]
            outs = [line for line in page if line.startswith("过次页")]
            self.assertEqual(ins, ["承前页 %d" % carried] if i else [], i)
            last_row = [line for line in page if line.startswith("货品")][-1]
            carried = int(last_row.split()[-1])
            self.assertEqual(outs, ["过次页 %d" % carried] if i + 1 < len(pages) else [], i)
        # The page footer band on every page, below every row.
        words = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True, text=True, check=True).stdout
        for i, page in enumerate(words.split("<page ")[1:]):
            boxes = [(float(x0), float(y0), float(x1), float(y1), w) for x0, y0, x1, y1, w in
                     re.findall(r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<', page)]
            (band,) = [y0 for _, y0, _, _, w in boxes if w.startswith("签收人")]
            self.assertLess(max(y1 for _, _, _, y1, w in boxes if w.startswith(("货品", "过次页", "门店小计"))), band, i)
            # No text under another.
            for a, b in ((a, b) for k, a in enumerate(boxes) for b in boxes[k + 1:]):
                overlap = min(a[2], b[2]) - max(a[0], b[0]) > 0.5 and min(a[3], b[3]) - max(a[1], b[1]) > 0.5
                self.assertFalse(overlap, (i, a, b))

    def test_a_group_on_a_field_the_data_lacks_is_named_in_the_log_and_the_rows_print(self):
        template = json.loads(json.dumps(TEMPLATE))
        template["pages"][0]["elements"][0]["groups"][1]["field"] = "片区"
        pdf, rows = self.print_report("缺字段", template)
        text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True, check=True).stdout
        for row in rows:
            self.assertEqual(text.count(row["g"]), 1, row)
        (log_file,) = glob.glob(os.path.join(self.dist, "[dD]ata", "tulka.elf"))
        with open(log_file, encoding="gbk") as f:
            self.assertIn("第 1 页第 1 个元素（表格）按“片区”分组，明细表“明细”没有这个字段：这一层不分组", f.read())
        # The author's file is as it was.
        with open(os.path.join(self.templates, "缺字段.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), template)


if __name__ == "__main__":
    unittest.main()
