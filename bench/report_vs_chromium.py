#!/usr/bin/env python3
"""A 200-page table report printed to PDF three ways, side by side in one run,
each as a whole process under /usr/bin/time -v:

- tulka: `tulka stdio` fed the JSON-RPC calls a page makes on ReportService
  (per page: BeginPage, the logo, the grid lines, 40 rows of 6 cells, EndPage)
  onto the built-in PDF printer;
- chromium: headless Chromium printing an HTML table of the same rows and
  cells, with the same logo on every page, to PDF;
- floor: the same pages' texts shaped by Pango alone (pango_itemize and
  pango_shape) and drawn by Cairo from the shaped glyphs onto a PDF surface,
  with the logo and the rules (bench/report_floor.cpp): no PangoLayout, no
  object model, no container.

The calls, the HTML and the floor's pages are made before the clock starts.
All PDFs are checked for their 200 pages. Prints wall time and peak memory
(the largest resident set of the process and the children it waited for, as
time -v has it) of each, and the ratios against the goals: tulka at least 30
times as fast as Chromium with at most a quarter of its memory, and within
1.4 times the floor's time. --runs N runs the three N times, taking turns;
pin the whole to cores of its own (taskset -c 12,13 bench/...) so that all
sides run on the same ones.

    bench/report_vs_chromium.py [--dist build/dist] [--floor build/bench/report_floor] [--pages 200] [--runs 3]
                                [--keep DIR]
"""
import argparse
import base64
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROWS, COLUMNS = 40, 6
# A4 at the PDF printer's 600 dpi: the table under the logo, inside margins of 300 pixels.
LEFT, TOP, LOGO_HEIGHT = 300, 300, 300
COLUMN_WIDTH, ROW_HEIGHT = 726, 150
HEADERS = ["编号", "商品名称", "规格", "数量", "单价", "金额"]


def cell(page, row, column):
    n = page * ROWS + row
    return [str(n + 1), "商品%05d 蓝色" % (n * 7 % 99991), "%d×%d" % (n % 12 + 1, n % 5 + 2),
            str(n % 97 + 1), "%.2f" % ((n * 37 % 1000) / 10 + 1), "%.2f" % ((n % 97 + 1) * ((n * 37 % 1000) / 10 + 1))][column]


def logo():
    """A 240 x 80 PNG: a colour band and a few blocks, as a company logo."""
    def pixel(x, y):
        if 10 <= y < 70 and (20 <= x < 80 or (100 <= x < 220 and (y // 10) % 2 == 0)):
            return (200, 30, 40)
        return (255 - x // 2, 230, 120 + x // 3)
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(240)) for y in range(80))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 240, 80, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def tulka_calls(pages, picture):
    """The JSON-RPC lines of the whole report, object 1 being the service."""
    calls = [{"method": "create", "params": {"progid": "TulkaBase.ReportService"}}]

    def call(member, *args):
        calls.append({"method": "invoke", "params": {"object": 1, "member": member, "args": list(args)}})

    call("SetPrinterPaper", 0, 8)  # A4, the PDF printer's paper 8 as in the Windows table
    call("BeginDoc", 0)
    table_top = TOP + LOGO_HEIGHT
    right = LEFT + COLUMNS * COLUMN_WIDTH
    bottom = table_top + ROWS * ROW_HEIGHT
    for page in range(pages):
        call("BeginPage", 0)
        call("Image", 0, LEFT, TOP, 900, LOGO_HEIGHT - 40, picture, 2)
        call("SetLineStyle", 0, 3, 0, 0)
        for row in range(ROWS + 1):
            call("MoveTo", 0, LEFT, table_top + row * ROW_HEIGHT)
            call("LineTo", 0, right, table_top + row * ROW_HEIGHT)
        for column in range(COLUMNS + 1):
            call("MoveTo", 0, LEFT + column * COLUMN_WIDTH, table_top)
            call("LineTo", 0, LEFT + column * COLUMN_WIDTH, bottom)
        for row in range(ROWS):
            header = row == 0
            call("SetTextStyle", 0, "宋体", 44, 0)
            call("SetFontStyle", 0, header, False, False)
            for column in range(COLUMNS):
                text = HEADERS[column] if header else cell(page, row - 1, column)
                call("SetTextAlign", 2 if column >= 3 and not header else 0, 1)
                call("DrawText", 0, text, LEFT + column * COLUMN_WIDTH + 20, table_top + row * ROW_HEIGHT,
                     COLUMN_WIDTH - 40, ROW_HEIGHT, False)
        call("EndPage", 0)
    call("EndDoc", 0)
    for i, c in enumerate(calls, 1):
        c.update(jsonrpc="2.0", id=i)
    return calls


def floor_pages(pages):
    """What the floor draws (bench/report_floor.cpp): the pages the calls draw, the cells' texts at the size
    the calls' SetTextStyle(44) draws them (one pixel more, as the service always has)."""
    table_top = TOP + LOGO_HEIGHT
    right = LEFT + COLUMNS * COLUMN_WIDTH
    bottom = table_top + ROWS * ROW_HEIGHT
    out = ["size 4960 7016"]
    for page in range(pages):
        out.append("page")
        out.append("image %d %d 900 %d" % (LEFT, TOP, LOGO_HEIGHT - 40))
        out += ["line %d %d %d %d 3" % (LEFT, table_top + r * ROW_HEIGHT, right, table_top + r * ROW_HEIGHT)
                for r in range(ROWS + 1)]
        out += ["line %d %d %d %d 3" % (LEFT + c * COLUMN_WIDTH, table_top, LEFT + c * COLUMN_WIDTH, bottom)
                for c in range(COLUMNS + 1)]
        for row in range(ROWS):
            header = row == 0
            for column in range(COLUMNS):
                text = HEADERS[column] if header else cell(page, row - 1, column)
                out.append("text %d %d %d %d %s %d 45\t%s" % (
                    LEFT + column * COLUMN_WIDTH + 20, table_top + row * ROW_HEIGHT, COLUMN_WIDTH - 40, ROW_HEIGHT,
                    "r" if column >= 3 and not header else "l", header, text))
    return "\n".join(out) + "\n"


def html(pages, picture):
    out = ["""<!DOCTYPE html><html><head><meta charset="utf-8"><style>
@page { size: A4; margin: 12.7mm; }
body { margin: 0; font-family: "宋体", "AR PL UMing CN", serif; font-size: 5.3pt; }
.page { page-break-after: always; }
.page:last-child { page-break-after: auto; }
img { height: 11mm; display: block; margin-bottom: 1.7mm; }
table { border-collapse: collapse; width: 184.6mm; table-layout: fixed; }
td, th { border: 0.13mm solid black; height: 6mm; padding: 0 0.85mm; white-space: nowrap; overflow: hidden; }
th { font-weight: bold; text-align: left; }
td.n { text-align: right; }
</style></head><body>"""]
    for page in range(pages):
        out.append('<div class="page"><img src="data:image/png;base64,%s"><table><tr>' % picture)
        out.append("".join("<th>%s</th>" % h for h in HEADERS) + "</tr>")
        for row in range(ROWS - 1):
            out.append("<tr>" + "".join('<td%s>%s</td>' % (' class="n"' if c >= 3 else "", cell(page, row, c))
                                        for c in range(COLUMNS)) + "</tr>")
        out.append("</table></div>")
    out.append("</body></html>")
    return "\n".join(out)


def timed(command, stdin=None, env=None):
    """(wall seconds, peak kilobytes, exit status) of a whole process under time -v."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        proc = subprocess.run(["/usr/bin/time", "-v", "-o", report.name] + command, stdin=stdin,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, timeout=900)
        text = report.read()
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", text)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    return seconds, peak, proc.returncode, proc.stderr.decode(errors="replace")


def pdf_pages(path):
    out = subprocess.run(["pdfinfo", path], check=True, capture_output=True, text=True).stdout
    return int(re.search(r"Pages:\s+(\d+)", out).group(1))


def prepare(parser):
    """The arguments, the tulka executable, the work folder and the logo's Base64 of a comparison run."""
    args = parser.parse_args()
    for tool in ("/usr/bin/time", "chromium", "pdfinfo"):
        if not shutil.which(tool):
            sys.exit("%s is missing: install time, chromium and poppler-utils (tools/setup)" % tool)
    tulka = os.path.join(args.dist, "tulka")
    if not os.path.exists(tulka):
        sys.exit("no %s: build the tree first" % tulka)
    work = args.keep or tempfile.mkdtemp(prefix="tulka-bench-")
    os.makedirs(work, exist_ok=True)
    return args, tulka, work, base64.b64encode(logo()).decode("ascii")


def chromium_pdf(html_file, pdf):
    """(wall seconds, peak kilobytes) of headless Chromium printing the HTML file to `pdf`, as it runs for
    printing; exits when it fails."""
    profile = tempfile.mkdtemp(prefix="tulka-bench-chromium-")
    command = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
               "--print-to-pdf=" + pdf, "--no-pdf-header-footer", "file://" + os.path.abspath(html_file)]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    wall, peak, status, err = timed(command)
    shutil.rmtree(profile, ignore_errors=True)
    if status != 0 or not os.path.exists(pdf):
        sys.exit("chromium ended with %d: %s" % (status, err[-2000:]))
    return wall, peak


def one_run(args, tulka, work, calls_file, html_file, pages_file, logo_file):
    """(wall, peak) of tulka, chromium and the floor, one after the other; exits when one fails."""
    # tulka: the PDF printer alone, headless, in a registry and folders of its own.
    pdf_dir = os.path.join(work, "tulka-pdf")
    shutil.rmtree(pdf_dir, ignore_errors=True)
    env = dict(os.environ, TULKA_HEADLESS="1", TULKA_PDF_DIR=pdf_dir, TULKA_REGISTRY_DIR=os.path.join(work, "registry"),
               CUPS_SERVER=os.path.join(work, "no-cupsd.sock"))
    env.pop("TULKA_PDF_PRINTER", None)
    with open(calls_file, "rb") as calls:
        t_wall, t_peak, status, err = timed([tulka, "stdio"], stdin=calls, env=env)
    if status != 0:
        sys.exit("tulka stdio ended with %d: %s" % (status, err))
    made = os.listdir(pdf_dir)
    if len(made) != 1 or pdf_pages(os.path.join(pdf_dir, made[0])) != args.pages:
        sys.exit("tulka did not print %d pages: %s" % (args.pages, made))

    chrome_pdf = os.path.join(work, "chromium.pdf")
    c_wall, c_peak = chromium_pdf(html_file, chrome_pdf)
    c_pages = pdf_pages(chrome_pdf)
    if c_pages != args.pages:
        sys.exit("chromium printed %d pages, not %d" % (c_pages, args.pages))

    # The floor: Cairo and Pango alone.
    floor_pdf = os.path.join(work, "floor.pdf")
    f_wall, f_peak, status, err = timed([args.floor, pages_file, logo_file, floor_pdf])
    if status != 0 or pdf_pages(floor_pdf) != args.pages:
        sys.exit("the floor ended with %d: %s" % (status, err[-2000:]))

    return t_wall, t_peak, c_wall, c_peak, f_wall, f_peak


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dist", default=os.path.join(here, "..", "build", "dist"))
    parser.add_argument("--floor", default=os.path.join(here, "..", "build", "bench", "report_floor"))
    parser.add_argument("--pages", type=int, default=200)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", help="a folder to keep the PDFs, calls and HTML in")
    args, tulka, work, picture = prepare(parser)
    if not os.path.exists(args.floor):
        sys.exit("no %s: build the tree first" % args.floor)
    calls_file = os.path.join(work, "calls.jsonl")
    with open(calls_file, "w", encoding="utf-8") as f:
        for c in tulka_calls(args.pages, picture):
            f.write(json.dumps(c, ensure_ascii=False) + "\n")
    logo_file = os.path.join(work, "logo.png")
    with open(logo_file, "wb") as f:
        f.write(logo())
    pages_file = os.path.join(work, "pages.txt")
    with open(pages_file, "w", encoding="utf-8") as f:
        f.write(floor_pages(args.pages))
    html_file = os.path.join(work, "report.html")
    with open(html_file, "w", encoding="utf-8") as f:
        f.write(html(args.pages, picture))

    print("%d pages, %d rows of %d cells a page, one logo a page" % (args.pages, ROWS, COLUMNS))
    print("%-4s %10s %10s %10s %8s %8s %12s %12s %12s" % ("run", "tulka", "chromium", "floor", "speed", "/floor",
                                                        "tulka peak", "chrome peak", "floor peak"))
    results = []
    for run in range(args.runs):
        t_wall, t_peak, c_wall, c_peak, f_wall, f_peak = one_run(args, tulka, work, calls_file, html_file, pages_file,
                                                                 logo_file)
        results.append((c_wall / t_wall, t_wall / f_wall, t_peak / c_peak))
        print("%-4d %9.2fs %9.2fs %9.2fs %7.1fx %7.2fx %9.1f MB %9.1f MB %9.1f MB" % (
            run + 1, t_wall, c_wall, f_wall, c_wall / t_wall, t_wall / f_wall, t_peak / 1024, c_peak / 1024,
            f_peak / 1024))
    met = all(speed >= 30 and memory <= 0.25 and over_floor <= 1.4 for speed, over_floor, memory in results)
    print("goals: at least 30 times Chromium's speed, at most 1.4 times the floor's time, at most 25%% of "
          "Chromium's memory, in every run: %s" % ("met" if met else "NOT met"))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
