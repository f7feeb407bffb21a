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

Both print the same pages: A4 upright, the rows of each page those tulka's
page holds (read from its PDF by pdftotext before Chromium's HTML is made),
each page of the HTML a table of its own, so that the page counts match;
the run stops when they do not. The document and the HTML are made before
each side's clock starts. The floor (bench/report_floor.cpp) draws the words
of tulka's PDF where pdftotext finds them, each shaped by Pango alone and
drawn by Cairo, and the logo. --runs N runs both N times, taking turns; pin the
whole to cores of its own (taskset -c 12,13 bench/...). Prints wall time,
peak memory and pages per second of both, and the ratios against the goal:
at least 20 times faster, at most 1/8 of the memory.

    bench/engine_vs_chromium.py [--dist build/dist] [--rows 10000] [--runs 3] [--keep DIR]
"""
import argparse
import html as htmltext
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report_vs_chromium import chromium_pdf, logo, pdf_pages, prepare, timed  # noqa: E402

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


def rows_per_page(pdf):
    """The detail rows on each page of tulka's PDF, by their item codes."""
    text = subprocess.run(["pdftotext", "-layout", pdf, "-"], check=True, capture_output=True, text=True).stdout
    return [len(re.findall(r"\bSP\d{6}\b", page)) for page in text.split("\f") if page.strip()]


def floor_pages(pdf):
    """What the floor (bench/report_floor.cpp) draws for tulka's pages: the texts of its PDF where pdftotext finds
    them (the words of a line a space apart joined again, as the cell "商品7 蓝色"), each at the size whose line
    fills its box, and the logo on the first page."""
    text = subprocess.run(["pdftotext", "-bbox-layout", pdf, "-"], check=True, capture_output=True, text=True).stdout
    px = 600 / 72
    word = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>')
    out = []
    for page in re.finditer(r'<page width="([\d.]+)" height="([\d.]+)">(.*?)</page>', text, re.S):
        if not out:
            out.append("size %d %d" % (float(page.group(1)) * px, float(page.group(2)) * px))
        out.append("page")
        if len(out) == 2:
            out.append("image 300 300 900 300")
        for line in re.finditer(r"<line[^>]*>(.*?)</line>", page.group(3), re.S):
            texts = []
            for w in word.finditer(line.group(1)):
                x0, y0, x1, y1 = (float(w.group(i)) for i in range(1, 5))
                t = htmltext.unescape(w.group(5))
                if texts and x0 - texts[-1][2] < 0.5 * (y1 - y0):
                    texts[-1] = [texts[-1][0], texts[-1][1], x1, max(y1, texts[-1][3]), texts[-1][4] + " " + t]
                else:
                    texts.append([x0, y0, x1, y1, t])
            out += ["text %.1f %.1f %.1f %.1f l 0 0\t%s" % (x0 * px, y0 * px, (x1 - x0) * px, (y1 - y0) * px, t)
                    for x0, y0, x1, y1, t in texts]
    return "\n".join(out) + "\n"


def html(rows, picture, pages):
    """The report as HTML, `pages` giving the rows of each page."""
    e = htmltext.escape
    out = ["""<!DOCTYPE html><html><head><meta charset="utf-8"><style>
@page { size: A4 portrait; margin: 10mm 12mm; }
body { margin: 0; font-family: "宋体", "AR PL UMing CN", serif; font-size: 7.5pt; }
h1 { text-align: center; font-size: 13pt; margin: 0 0 1.5mm; }
img { height: 11mm; float: left; }
.master td { border: none; padding: 0.3mm 2mm; }
.page { page-break-after: always; }
.page:last-child { page-break-after: auto; }
table.grid { border-collapse: collapse; width: 100%; table-layout: fixed; }
.grid td, .grid th { border: 0.2mm solid black; height: 4.2mm; padding: 0 0.8mm; white-space: nowrap; overflow: hidden; }
.grid th { background: #f0f0f0; }
.grid td.n { text-align: right; }
</style></head><body>""",
           '<img src="data:image/png;base64,%s"><h1>库存清单</h1><table class="master"><tr>' % picture,
           "".join("<td><b>%s：</b>%s</td>" % (e(n), e(v)) for n, v in MASTER), "</tr></table>"]
    numbers = {"qty", "price", "amount"}
    head = '<table class="grid"><thead><tr>' + "".join("<th>%s</th>" % n for n, _ in FIELDS) + "</tr></thead><tbody>"
    start = 0
    for count in pages:
        out.append('<div class="page">' + head)
        for i in range(start, start + count):
            r = row(i)
            out.append("<tr><td>%d</td>" % (i + 1) + "".join(
                '<td%s>%s</td>' % (' class="n"' if f in numbers else "", e(r[f])) for _, f in FIELDS[1:]) + "</tr>")
        start += count
        out.append("</tbody></table></div>")
    out.append("</body></html>")
    return "\n".join(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dist", default=os.path.join(here, "..", "build", "dist"))
    parser.add_argument("--rows", type=int, default=10000)
    parser.add_argument("--floor", default=os.path.join(here, "..", "build", "bench", "report_floor"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", help="a folder to keep the PDFs, the document and the HTML in")
    args, tulka, work, picture = prepare(parser)
    doc_file = os.path.join(work, "stock.json")
    with open(doc_file, "w", encoding="utf-8") as f:
        json.dump(document(args.rows, picture), f, ensure_ascii=False)
    env = dict(os.environ, TULKA_HEADLESS="1", TULKA_PDF_DIR=os.path.join(work, "tulka-pdf"),
               TULKA_REGISTRY_DIR=os.path.join(work, "registry"), CUPS_SERVER=os.path.join(work, "no-cupsd.sock"))
    env.pop("TULKA_PDF_PRINTER", None)
    tulka_pdf = os.path.join(work, "tulka.pdf")
    html_file = os.path.join(work, "stock.html")
    pages_file = os.path.join(work, "pages.txt")
    logo_file = os.path.join(work, "logo.png")
    with open(logo_file, "wb") as f:
        f.write(logo())
    print("%d rows of %d columns, a logo and %d master fields, A4 upright" % (args.rows, len(FIELDS), len(MASTER)))
    print("%-4s %9s %9s %9s %7s %8s %8s %12s %12s" % ("run", "tulka", "chromium", "floor", "pages", "speed", "/floor",
                                                    "tulka peak", "chrome peak"))
    met = True
    for run in range(args.runs):
        t_wall, t_peak, status, err = timed([tulka, "print", doc_file, "--out", tulka_pdf], env=env)
        if status != 0:
            sys.exit("tulka print ended with %d: %s" % (status, err))
        t_pages = pdf_pages(tulka_pdf)
        if run == 0:
            pages = rows_per_page(tulka_pdf)
            if sum(pages) != args.rows or len(pages) != t_pages:
                sys.exit("tulka's PDF shows %d rows on %d pages, not %d rows on %d" % (sum(pages), len(pages), args.rows,
                                                                                      t_pages))
            with open(html_file, "w", encoding="utf-8") as f:
                f.write(html(args.rows, picture, pages))
            with open(pages_file, "w", encoding="utf-8") as f:
                f.write(floor_pages(tulka_pdf))
        chrome_pdf = os.path.join(work, "chromium.pdf")
        c_wall, c_peak = chromium_pdf(html_file, chrome_pdf)
        c_pages = pdf_pages(chrome_pdf)
        if c_pages != t_pages:
            sys.exit("chromium printed %d pages, tulka %d: not the same pages" % (c_pages, t_pages))
        floor_pdf = os.path.join(work, "floor.pdf")
        f_wall, f_peak, status, err = timed([args.floor, pages_file, logo_file, floor_pdf])
        if status != 0 or pdf_pages(floor_pdf) != t_pages:
            sys.exit("the floor ended with %d: %s" % (status, err[-2000:]))
        speed, memory = c_wall / t_wall, t_peak / c_peak
        met = met and speed >= 20 and memory <= 0.125 and t_wall / f_wall <= 1.4
        print("%-4d %8.2fs %8.2fs %8.2fs %7d %7.1fx %7.2fx %9.1f MB %9.1f MB" % (
            run + 1, t_wall, c_wall, f_wall, t_pages, speed, t_wall / f_wall, t_peak / 1024, c_peak / 1024))
    print("goals: at least 20 times Chromium's speed, at most 1.4 times the floor's time, at most 12.5%% of "
          "Chromium's memory, in every run: %s" % ("met" if met else "NOT met"))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
