"""Papers through `tulka stdio`: the sheet a document prints on follows the
latest paper choice (the built-in PDF printer), and a size a CUPS queue
cannot take is reported with the sizes it takes (the throwaway cupsd)."""
import os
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


class CupsPapersTest(rsc.CupsSession, unittest.TestCase):
    """A queue whose PPD has no custom page sizes (the generic driver's)."""

    def document(self, printer):
        self.call("BeginDoc", printer)
        self.call("BeginPage", printer)
        self.call("EndDoc", printer)

    def test_a_size_the_queue_cannot_take_is_reported(self):
        # The log's folder "data" and the data folder "Data" are one folder:
        # whichever spelling came first.
        folder = next((e for e in os.listdir(DIST) if e.lower() == "data"), "data")
        log = os.path.join(DIST, folder, "tulka.elf")
        before = os.path.getsize(log) if os.path.exists(log) else 0
        queue = self.call("GetPrinters").split(";").index("tulka-a4")
        self.call("SetPrinterPaperSize", queue, 800.0, 1500.0)
        self.document(queue)
        with open(log, "rb") as f:
            f.seek(before)
            logged = f.read().decode("gbk")
        self.assertIn('添加自定义纸张大小到 800/1500 失败：&quot;tulka-a4&quot; takes no sheet of 80 x 150 mm '
                      '(no sizes of its own) and prints it on its default paper; it takes: ', logged)
        self.assertIn("; A4 210 x 297 mm; ", logged)
        # A listed size is no size of its own: nothing to report.
        before = os.path.getsize(log)
        self.call("SetPrinterPaperSize", queue, 2100.0, 2970.0)
        self.document(queue)
        self.assertEqual(os.path.getsize(log), before)


if __name__ == "__main__":
    unittest.main()
