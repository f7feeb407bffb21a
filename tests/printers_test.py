"""`tulka printers`: the printer list as the printing service sees it, on a
throwaway CUPS server, on the built-in PDF printer alone, with nothing at all,
and on a printer fixture."""
import json
import os
import socket
import subprocess
import tempfile
import time
import unittest

import cupsfixture

HERE = os.path.dirname(os.path.abspath(__file__))
DIST = os.environ.get("TULKA_DIST_DIR") or os.path.join(HERE, "..", "build", "dist")
TULKA = os.path.join(DIST, "tulka")


def parse(text):
    """[{index, name, default, papers: [(code, w, h, name)], bins: [(code, name)]}]"""
    printers = []
    for line in text.splitlines():
        fields = line.split("\t")
        if fields[0]:
            entry = {"index": int(fields[0]), "name": fields[1], "papers": [], "bins": []}
            if len(fields) > 2:
                entry["default"] = fields[2][2:]  # "= name"
            printers.append(entry)
        elif fields[1] == "paper":
            printers[-1]["papers"].append((int(fields[3]), int(fields[4]), int(fields[5]), fields[6]))
        elif fields[1] == "bin":
            printers[-1]["bins"].append((int(fields[3]), fields[4]))
    return printers


class PrintersToolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.cups_dir = os.path.join(cls.tmp.name, "cups")
        cls.socket = cupsfixture.start(cls.cups_dir)

    @classmethod
    def tearDownClass(cls):
        cupsfixture.stop(cls.cups_dir)
        cls.tmp.cleanup()

    def run_tool(self, expect=0, **env):
        e = dict(os.environ, TULKA_HEADLESS="1", TULKA_REGISTRY_DIR=os.path.join(self.tmp.name, "registry"))
        for k in ("CUPS_SERVER", "TULKA_PDF_PRINTER", "TULKA_PDF_DIR", "TULKA_SPOOLER_FIXTURE"):
            e.pop(k, None)
        e.update(env)
        out = subprocess.run([TULKA, "printers"], capture_output=True, text=True, encoding="utf-8", env=e, timeout=60)
        self.assertEqual(out.returncode, expect, out.stderr)
        return out

    def test_cups_destinations(self):
        printers = parse(self.run_tool(CUPS_SERVER=self.socket, TULKA_PDF_PRINTER="0").stdout)
        names = [p["name"] for p in printers]
        self.assertEqual(names, ["默认打印机", "虚拟打印机", "tulka-a4", "tulka-dead", "tulka-paused", "tulka-photo",
                                 "tulka-remote"])
        self.assertEqual(printers[0]["default"], "tulka-a4")
        photo = printers[names.index("tulka-photo")]
        by_code = {p[0]: p for p in photo["papers"]}
        self.assertEqual(by_code[9][1:], (2100, 2970, "A4 210 x 297 mm"))
        self.assertEqual(by_code[257][1:3], (1016, 1524))  # 4 x 6 in: no Windows code
        self.assertEqual(photo["papers"][-1], (256, 0, 0, "自定义纸张"))
        self.assertEqual(photo["papers"][-8][0], 800)
        self.assertEqual(photo["bins"], [(65535, "缺省"), (7, "Auto"), (1, "Top"), (4, "Manual"), (257, "Tray 2")])

    def test_pdf_printer_is_the_default_without_cups(self):
        folder = os.path.join(self.tmp.name, "pdf")
        printers = parse(self.run_tool(CUPS_SERVER=os.path.join(self.tmp.name, "none.sock"), TULKA_PDF_DIR=folder).stdout)
        self.assertEqual([p["name"] for p in printers], ["默认打印机", "虚拟打印机", "Tulka PDF"])
        self.assertEqual(printers[0]["default"], "Tulka PDF")
        pdf = printers[2]
        self.assertEqual(len(pdf["papers"]), 74)
        self.assertEqual(pdf["bins"], [(7, "缺省")])

    def test_nothing_but_the_virtual_printer(self):
        printers = parse(self.run_tool(CUPS_SERVER=os.path.join(self.tmp.name, "none.sock"), TULKA_PDF_PRINTER="0").stdout)
        self.assertEqual([p["name"] for p in printers], ["默认打印机", "虚拟打印机"])
        self.assertEqual(printers[0]["default"], "虚拟打印机")
        virtual = printers[1]
        self.assertEqual(len(virtual["papers"]), 74)
        self.assertEqual(virtual["papers"][-1], (256, 0, 0, "自定义纸张"))
        self.assertEqual(virtual["papers"][8], (9, 2100, 2970, "A4 210 x 297 mm"))
        self.assertEqual(virtual["bins"], [(65535, "缺省")])

    def test_a_server_that_never_answers(self):
        # It takes the connection (the kernel does) and says nothing; the
        # wait is shortened to half a second of its 5.
        with socket.create_server(("127.0.0.1", 0)) as silent:
            address = "127.0.0.1:%d" % silent.getsockname()[1]
            started = time.monotonic()
            out = self.run_tool(expect=1, CUPS_SERVER=address, TULKA_PDF_PRINTER="0", TULKA_WAIT_SCALE="0.1")
            waited = time.monotonic() - started
        self.assertIn("cannot list the printers: %s did not answer within 0.5 seconds" % address, out.stderr)
        self.assertGreaterEqual(waited, 0.5)
        self.assertLess(waited, 5, "the shortened bound, not the product's 5 s")

    def test_printer_fixture(self):
        fixture = os.path.join(self.tmp.name, "fixture.json")
        with open(fixture, "w", encoding="utf-8") as f:
            json.dump({"default": "收银机", "printers": [
                {"name": "收银机", "paperNames": ["Roll"], "paperCodes": [9, 999],
                 "paperSizes": [[800, 2000], [0, 0]], "binNames": ["Roll"], "binCodes": [257]}]}, f)
        printers = parse(self.run_tool(TULKA_SPOOLER_FIXTURE=fixture, TULKA_PDF_PRINTER="0").stdout)
        self.assertEqual([p["name"] for p in printers], ["默认打印机", "虚拟打印机", "收银机"])
        self.assertEqual(printers[0]["default"], "收银机")
        till = printers[2]
        # Fewer names than codes: named from the table; the paper without a size is gone.
        self.assertEqual(till["papers"][0], (9, 800, 2000, "A4 210 x 297 mm"))
        self.assertEqual(len(till["papers"]), 9)
        self.assertEqual(till["bins"], [(65535, "缺省"), (257, "Roll")])

        with open(fixture, "w", encoding="utf-8") as f:
            json.dump({"fail": {"EnumPrinters": 1722}}, f)
        out = self.run_tool(expect=1, TULKA_SPOOLER_FIXTURE=fixture)
        self.assertIn("EnumPrinters fails as the fixture says", out.stderr)
        os.remove(fixture)
        out = self.run_tool(expect=1, TULKA_SPOOLER_FIXTURE=fixture)
        self.assertIn("cannot read " + fixture, out.stderr)


if __name__ == "__main__":
    unittest.main()
