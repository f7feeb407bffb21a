#!/usr/bin/env python3
"""A 10,000-row stock report (12 columns, a logo, master fields) printed to
PDF two ways, side by side in one run, each as a whole process under
/usr/bin/time -v:

- tulka: `tulka print DOC.json --out tulka.pdf`: the report data document
  loaded through the report host and laid out and printed by the report
  engine on the built-in PDF printer;
- chromium: headless Chromium printing the same data as an HTML table (the
  logo and the master fields above it, the captions repeated on every page)
  to PDF, the way a page would print without us.

The document and the HTML are made before the clock starts. Prints wall
time, peak memory and pages per second of both, and the ratios against the
goal: at least 20 times faster, at most 1/8 of the memory.

    bench/engine_vs_chromium.py [--dist build/dist] [--rows 10000] [--keep DIR]
"""
import argparse
import html as htmltext
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report_vs_chromium import chromium_pdf, pdf_pages, prepare, timed  # noqa: E402

FIELDS = [("行号", None), ("货号", "code"), ("品名", "name"), ("规格", "size"), ("单位", "unit"), ("数量", "qty"),
          ("单价", "price"), ("金额", "amount"), ("批次", "batch"), ("库位", "bin"), ("供应商", "vendor"),
          ("备注", "note")]
MASTER = [("仓库", "一号仓 · 人民路"), ("盘点日期", "2026-12-23"), ("盘点人", "王小红"), ("审核人", "李明")]


def row(i):
    q, p = i % 97 + 1, (i * 37 % 1000) / 10 + 1
    return {"code": "SP%06d" % (100000 + i), "name": "商品%d 蓝色" % (i * 7 % 9973), "size": "%d×%d" % (i % 12 + 1, i % 5 + 2),
            "unit": "件", "qty": str(q), "price": "%.2f" % p, "amount": "%.2f" % (p * q), "batch": "B%03d" % (i % 300),
            "bin": "A-%d-%d" % (i % 40, i % 7), "vendor": "供应商%d" % (i % 50), "note": "促销" if i % 9 == 0 else ""}


def document(rows, picture):
    fields = [f for _, f in FIELDS if f]
    return {"reportName": "库存清单",
            "masterFields": [{"name": n, "value": v} for n, v in MASTER] +
                            [{"name": "标志", "value": "data:image/png;base64," + picture, "imageInfo": {}}],
            "gridList": [{"reportField": "明细", "detailDataUrl": "embedded", "rowNoExpr": "",
                          "detailFields": [{"name": n, "dataField": f or ""} for n, f in FIELDS],
                          "detailData": {"itemList": {"dataType": 1, "fields": fields,
                                                      "rows": [[row(i)[f] for f in fields] for i in range(rows)]}}}]}


def html(rows, picture):
    e = htmltext.escape
    out = ["""<!DOCTYPE html><html><head><meta charset="utf-8"><style>
@page { size: A4 landscape; margin: 12mm; }
body { margin: 0; font-family: "宋体", "AR PL UMing CN", serif; font-size: 9pt; }
h1 { text-align: center; font-size: 16pt; margin: 0 0 2mm; }
img { height: 15mm; float: left; }
.master td { border: none; padding: 0.5mm 2mm; }
table.grid { border-collapse: collapse; width: 100%%; }
.grid td, .grid th { border: 0.2mm solid black; padding: 0.6mm 1mm; }
.grid th { background: #f0f0f0; }
.grid td.n { text-align: right; }
</style></head><body>""",
           '<img src="data:image/png;base64,%s"><h1>库存清单</h1><table class="master"><tr>' % picture,
           "".join("<td><b>%s：</b>%s</td>" % (e(n), e(v)) for n, v in MASTER), "</tr></table>",
           '<table class="grid"><thead><tr>' + "".join("<th>%s</th>" % n for n, _ in FIELDS) + "</tr></thead><tbody>"]
    numbers = {"qty", "price", "amount"}
    for i in range(rows):
        r = row(i)
        out.append("<tr><td>%d</td>" % (i + 1) + "".join(
            '<td%s>%s</td>' % (' class="n"' if f in numbers else "", e(r[f])) for _, f in FIELDS[1:]) + "</tr>")
    out.append("</tbody></table></body></html>")
    return "\n".join(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dist", default=os.path.join(here, "..", "build", "dist"))
    parser.add_argument("--rows", type=int, default=10000)
    parser.add_argument("--keep", help="a folder to keep the PDFs, the document and the HTML in")
    args, tulka, work, picture = prepare(parser)
    doc_file = os.path.join(work, "stock.json")
    with open(doc_file, "w", encoding="utf-8") as f:
        json.dump(document(args.rows, picture), f, ensure_ascii=False)
    html_file = os.path.join(work, "stock.html")
    with open(html_file, "w", encoding="utf-8") as f:
        f.write(html(args.rows, picture))

    env = dict(os.environ, TULKA_HEADLESS="1", TULKA_PDF_DIR=os.path.join(work, "tulka-pdf"),
               TULKA_REGISTRY_DIR=os.path.join(work, "registry"), CUPS_SERVER=os.path.join(work, "no-cupsd.sock"))
    env.pop("TULKA_PDF_PRINTER", None)
    tulka_pdf = os.path.join(work, "tulka.pdf")
    t_wall, t_peak, status, err = timed([tulka, "print", doc_file, "--out", tulka_pdf], env=env)
    if status != 0:
        sys.exit("tulka print ended with %d: %s" % (status, err))
    t_pages = pdf_pages(tulka_pdf)

    chrome_pdf = os.path.join(work, "chromium.pdf")
    c_wall, c_peak = chromium_pdf(html_file, chrome_pdf)
    c_pages = pdf_pages(chrome_pdf)

    speed, memory = c_wall / t_wall, t_peak / c_peak
    print("%d rows of %d columns, a logo and %d master fields" % (args.rows, len(FIELDS), len(MASTER)))
    print("%-10s %9s %7s %11s %13s" % ("", "wall", "pages", "pages/s", "peak memory"))
    print("%-10s %8.2fs %7d %11.0f %10.1f MB" % ("tulka", t_wall, t_pages, t_pages / t_wall, t_peak / 1024))
    print("%-10s %8.2fs %7d %11.0f %10.1f MB" % ("chromium", c_wall, c_pages, c_pages / c_wall, c_peak / 1024))
    print("tulka is %.1f times as fast (goal: 20), with %.1f%% of the memory (goal: at most 12.5%%)"
          % (speed, memory * 100))
    print("goal %s" % ("met" if speed >= 20 and memory <= 0.125 else "NOT met"))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
