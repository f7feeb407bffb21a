"""The sheet a document prints on follows the latest paper choice, through
`tulka stdio` on the built-in PDF printer."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reportservice_test as rst  # noqa: E402

A4 = (2100 * 72 / 254, 2970 * 72 / 254)


class PapersTest(unittest.TestCase):
    setUpClass = rst.ReportServiceTest.setUpClass
    setUp = rst.ReportServiceTest.setUp
    tearDown = rst.ReportServiceTest.tearDown
    call = rst.ReportServiceTest.call
    a4 = rst.ReportServiceTest.a4
    print_document = rst.ReportServiceTest.print_document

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


if __name__ == "__main__":
    unittest.main()
