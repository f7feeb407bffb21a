#!/usr/bin/env python3
"""Peak memory and wall time of `tulka print` as the report grows: the
stock report of engine_vs_chromium.py (12 columns, a logo, master fields)
at each row count, printed by each tree given, taking turns, each run a
whole process under /usr/bin/time -v. Pin the whole to cores of its own
(taskset -c 12,13 bench/...) so that every tree runs on the same ones.
The documents are written before any clock starts; each PDF's page count
is read back, and the trees must agree on it.

    bench/print_memory.py [--dist build/dist ...] [--rows 10000,100000,1000000] [--runs 1]
"""
import argparse
import base64
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_vs_chromium import document  # noqa: E402
from report_vs_chromium import logo, pdf_pages, timed  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", action="append", help="a tree's build/dist (repeat to compare)")
    parser.add_argument("--rows", default="10000,100000,1000000")
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    dists = args.dist or ["build/dist"]
    picture = base64.b64encode(logo()).decode()
    with tempfile.TemporaryDirectory(prefix="print-memory-") as work:
        print("| rows | document | tree | pages | wall | peak resident |")
        print("|---|---|---|---|---|---|")
        for rows in (int(r) for r in args.rows.split(",")):
            doc = os.path.join(work, "doc%d.json" % rows)
            with open(doc, "w", encoding="utf-8") as f:
                json.dump(document(rows, picture), f, ensure_ascii=False)
            size = os.path.getsize(doc)
            pages = {}
            for run in range(args.runs):
                for dist in dists:
                    out = os.path.join(work, "out.pdf")
                    wall, peak, status, errors = timed([os.path.join(dist, "tulka"), "print", doc, "--out", out])
                    if status != 0:
                        sys.exit("%s failed: %s" % (dist, errors))
                    peak *= 1024
                    pages.setdefault(dist, pdf_pages(out))
                    if pages[dist] != pages[dists[0]]:
                        sys.exit("the trees print different pages: %s" % pages)
                    os.remove(out)
                    print("| {:,} | {:.1f} MB | {} | {} | {:.2f} s | {:.1f} MB |".format(
                        rows, size / 1e6, dist, pages[dist], wall, peak / 1e6), flush=True)
            os.remove(doc)


if __name__ == "__main__":
    main()
