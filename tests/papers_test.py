"""Papers through `tulka stdio`: the sheet a document prints on follows the
latest paper choice (the built-in PDF printer); a CUPS queue's papers are its
PPD's, the sizes of its own it takes can be asked, and a size it cannot take is
reported with the sizes it takes, on every document (the throwaway cupsd)."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reportservice_test as rst  # noqa: E402
import reportservice_cups_test as rsc  # noqa: E402
from tulkarpc import DIST  # noqa: E402

A4 = (2100 * 72 / 254, 2970 * 72 / 254)


class PapersTest(rst.PdfPrinterSession, unittest.TestCase):
    def sheet(self):
        (w, h), = rst.page_sizes(self.print_document([lambda: None]))
        return round(w, 1), round(h, 1)

    def test_a_listed_paper_after_a_paper_of_our_own(self):
        def own():  # one of the system's own papers (the list grows by the form "Custom")
            papers = [p.strip('"') for p in self.call("GetPrinterPapers", 0).split(";")]
            self.call("SetPrinterPaper", 0, papers.index("933/2400"))

        receipt = lambda: self.call("SetPrinterPaperSize", 0, 800.0, 1500.0)  # noqa: E731
        for first, size in [(receipt, (800, 1500)), (own, (2400, 933))]:
            first()
            self.assertEqual(self.sheet(), (round(size[0] * 72 / 254, 1), round(size[1] * 72 / 254, 1)))
            self.call("SetPrinterPaper", 0, self.a4())  # the A4 invoice next
            self.assertEqual(self.sheet(), (round(A4[0], 1), round(A4[1], 1)))


# Custom page sizes for the generic driver's PPD: 2 x 2 in up to US Legal.
CUSTOM_PAGE_SIZE = """*VariablePaperSize: True
*CustomPageSize True: "pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice"
*ParamCustomPageSize Width: 1 points 144 612
*ParamCustomPageSize Height: 2 points 144 1008
*ParamCustomPageSize WidthOffset: 3 points 0 0
*ParamCustomPageSize HeightOffset: 4 points 0 0
*ParamCustomPageSize Orientation: 5 int 0 0
*MaxMediaWidth: "612"
*MaxMediaHeight: "1008"
"""


def ppd_sizes(path):
    """The PPD's paper sizes, portrait, in tenths of a millimetre."""
    sizes = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = re.match(r'\*PaperDimension [^:]+: "([\d.]+) ([\d.]+)"', line)
            if m:
                sizes.append(tuple(round(float(v) * 254 / 72) for v in m.groups()))
    return sizes


class CupsPapersTest(rsc.CupsSession, unittest.TestCase):
    """tulka-a4, whose PPD has no custom page sizes (the generic driver's), and
    tulka-custom, the same with custom page sizes."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        generic = os.path.join(cls.cups_dir, "conf", "ppd", "tulka-a4.ppd")
        custom = os.path.join(cls.tmp.name, "custom.ppd")
        with open(generic, encoding="latin-1") as f, open(custom, "w", encoding="latin-1") as out:
            for line in f:
                out.write(line)
                if line.startswith("*CloseUI: *PageSize"):
                    out.write(CUSTOM_PAGE_SIZE)
        subprocess.run(["lpadmin", "-p", "tulka-custom", "-E", "-v", "file://" + cls.cups_dir + "/out/custom.out",
                        "-P", custom], env=dict(os.environ, CUPS_SERVER=cls.socket), check=True,
                       capture_output=True, timeout=60)
        cls.ppds = {"tulka-a4": generic, "tulka-custom": custom}

    def log_since(self, before):
        """The entries about papers written since `before`: other tests running
        at the same time write to the same log (a hot key, a failed load)."""
        with open(self.log, "rb") as f:
            f.seek(before)
            return "".join(line for line in f.read().decode("gbk").splitlines(keepends=True) if "纸张" in line)

    @property
    def log(self):
        # The log's folder "data" and the data folder "Data" are one folder:
        # whichever spelling came first.
        folder = next((e for e in os.listdir(DIST) if e.lower() == "data"), "data")
        return os.path.join(DIST, folder, "tulka.elf")

    def log_size(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def test_the_papers_are_the_queues_and_say_what_it_takes(self):
        printers = self.call("GetPrinters").split(";")
        for queue, takes in (("tulka-a4", ""), ("tulka-custom", "508;508;2159;3556")):
            i = printers.index(queue)
            papers = [p.strip('"') for p in self.call("GetPrinterPapers", i).split(";")]
            # The driver's papers, then the seven of the system's own, then the custom paper.
            own = papers.index("16开(18.4 x 26 厘米)")
            self.assertEqual(papers[own:], ["16开(18.4 x 26 厘米)", "32开(13 x 18.4 厘米)", "大32开(14 x 20.3 厘米)",
                                            "宽行连续纸", "窄行连续纸", "天章80系列", "933/2400", "自定义纸张"])
            sizes = [tuple(map(int, self.call("GetPrinterPaperSize", i, p).split(";"))) for p in range(own)]
            want = ppd_sizes(self.ppds[queue])
            self.assertEqual(len(sizes), len(want), (queue, papers))
            for w, h in want:  # the PPD's sizes, each once (the PPD rounds to whole points)
                self.assertEqual(len([s for s in sizes if abs(s[0] - w) <= 2 and abs(s[1] - h) <= 2]), 1,
                                 (queue, (w, h), sizes))
            self.assertEqual(self.call("GetPrinterCustomPaperRange", i), takes, queue)
        self.assertEqual(self.call("GetPrinterCustomPaperRange", 1), "", "the virtual printer prints nothing")

    def document(self, printer):
        self.call("BeginDoc", printer)
        self.call("BeginPage", printer)
        self.call("EndDoc", printer)

    def test_a_size_the_queue_cannot_take_is_reported(self):
        before = self.log_size()
        queue = self.call("GetPrinters").split(";").index("tulka-a4")
        self.call("SetPrinterPaperSize", queue, 800.0, 1500.0)
        self.document(queue)
        logged = self.log_since(before)
        self.assertIn('添加自定义纸张大小到 800/1500 失败：&quot;tulka-a4&quot; takes no sheet of 80 x 150 mm '
                      '(no sizes of its own) and prints it on its default paper; it takes: ', logged)
        self.assertIn("; A4 210 x 297 mm; ", logged)
        # Every document on it is reported, not only the first.
        before = self.log_size()
        self.document(queue)
        self.assertIn('设置自定义纸张大小到 800/1500 失败：&quot;tulka-a4&quot; takes no sheet of 80 x 150 mm',
                      self.log_since(before))
        # A listed size is no size of its own: nothing to report.
        before = self.log_size()
        self.call("SetPrinterPaperSize", queue, 2100.0, 2970.0)
        self.document(queue)
        self.assertEqual(self.log_since(before), "")
        # Nor is a size a queue with custom page sizes takes.
        custom = self.call("GetPrinters").split(";").index("tulka-custom")
        self.call("SetPrinterPaperSize", custom, 800.0, 1500.0)
        self.document(custom)
        self.assertEqual(self.log_since(before), "")


if __name__ == "__main__":
    unittest.main()
