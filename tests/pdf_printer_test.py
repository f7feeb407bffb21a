"""The built-in PDF printer shared by many prints at once: `tulka print` runs
side by side and two pages of one `tulka serve`, each getting exactly its own
whole PDF, and what a killed print leaves behind."""
import concurrent.futures
import fcntl
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cupsfixture  # noqa: E402
from bridgefixture import Server  # noqa: E402
from tulkarpc import DIST, Session, printing_env  # noqa: E402

TULKA = os.path.join(DIST, "tulka")


def document(name, rows=5):
    return {"reportName": name, "masterFields": [{"name": "单号", "value": name}],
            "gridList": [{"reportField": "明细", "detailDataUrl": "embedded",
                          "detailFields": [{"name": "品名", "dataField": "g"}, {"name": "数量", "dataField": "q"}],
                          "detailData": {"itemList": [{"g": "%s-%d" % (name, i), "q": str(i)}
                                                      for i in range(1, rows + 1)]}}]}


def pdf_text(path):
    """The PDF's text; fails for a file that is no whole PDF."""
    return subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True, check=True, timeout=60).stdout


class PdfPrinterTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tulka-pdfprinter-")
        self.pdfs = os.path.join(self.tmp, "pdf")
        self.env = printing_env(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, doc):
        path = os.path.join(self.tmp, doc["reportName"] + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False)
        return path

    def test_runs_side_by_side_each_get_their_own_pdf(self):
        # The registry is made once, before the runs share it.
        subprocess.run([TULKA, "printers"], env=self.env, capture_output=True, timeout=60, check=True)
        names = ["单%02d" % i for i in range(50)]
        paths = [self.write(document(n)) for n in names]

        def run(i):
            args = [TULKA, "print", paths[i]]
            if i % 2 == 0:
                args += ["--out", os.path.join(self.tmp, "out-%02d.pdf" % i)]
            return subprocess.run(args, capture_output=True, text=True, env=self.env, timeout=300)

        with concurrent.futures.ThreadPoolExecutor(50) as pool:
            runs = list(pool.map(run, range(50)))
        seen = set()
        for i, r in enumerate(runs):
            self.assertEqual(r.returncode, 0, (i, r.stderr))
            printed = r.stdout.split()
            self.assertEqual(len(printed), 1, (i, r.stdout))
            (path,) = printed
            if i % 2 == 0:
                self.assertEqual(path, os.path.join(self.tmp, "out-%02d.pdf" % i))
            else:
                self.assertEqual(os.path.dirname(path), self.pdfs)
            text = pdf_text(path)
            self.assertIn("%s-5" % names[i], text, i)
            self.assertEqual([n for n in names if n + "-1" in text], [names[i]], i)
            seen.add(path)
        self.assertEqual(len(seen), 50)
        self.assertEqual(len(glob.glob(os.path.join(self.pdfs, "*.pdf"))), 25)
        self.assertEqual(glob.glob(os.path.join(self.pdfs, ".*")), [])

    def test_two_pages_of_one_server_print_at_once(self):
        server = Server(origins=["http://127.0.0.1:8123"], extra_env={"TULKA_PDF_DIR": self.pdfs})
        self.addCleanup(server.stop)
        start = threading.Barrier(2)
        errors = []

        def page(name):
            try:
                ws = server.connect(origin="http://127.0.0.1:8123", token=None)
                host = ws.create("TulkaHost.ReportHost")
                self.assertEqual(ws.call(host, "LoadDataFromTulka3", json.dumps(document(name, 400),
                                                                                ensure_ascii=False), 0), 0)
                start.wait(30)
                ws.call(host, "PrintWithoutDialog")
                ws.close()
            except Exception as e:  # reported by the main thread
                errors.append(e)

        pages = [threading.Thread(target=page, args=(n,)) for n in ("甲页", "乙页")]
        for t in pages:
            t.start()
        for t in pages:
            t.join(120)
        self.assertEqual(errors, [])
        files = sorted(glob.glob(os.path.join(self.pdfs, "*.pdf")))
        self.assertEqual(len(files), 2, files)
        texts = [pdf_text(f) for f in files]
        for name in ("甲页", "乙页"):
            (text,) = [t for t in texts if name + "-1" in t]
            self.assertIn(name + "-400", text)
            self.assertNotIn(("乙页" if name == "甲页" else "甲页") + "-1", text)

    def test_a_killed_print_leaves_no_spool_file_after_the_next_start(self):
        os.makedirs(self.pdfs)
        # Another process's job, still being written: its lock is held.
        live = os.path.join(self.pdfs, ".tulka-job-live00.pdf")
        holder = open(live, "wb")
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX)
        big = subprocess.Popen([TULKA, "print", self.write(document("大单", 30000))], env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 120
        spool = []
        while time.time() < deadline and big.poll() is None:
            spool = [f for f in glob.glob(os.path.join(self.pdfs, ".tulka-job-*.pdf")) if f != live]
            if spool and os.path.getsize(spool[0]) > 0:
                break
            time.sleep(0.02)
        self.assertTrue(spool, "the print ended before its spool file was seen")
        big.send_signal(signal.SIGKILL)
        big.wait(30)
        self.assertTrue(os.path.exists(spool[0]))
        run = subprocess.run([TULKA, "print", self.write(document("小单"))], capture_output=True, text=True,
                             env=self.env, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted(glob.glob(os.path.join(self.pdfs, ".tulka-job-*.pdf"))), [live])
        self.assertIn("小单-1", pdf_text(run.stdout.strip()))


class DefaultQueueGoneTest(unittest.TestCase):
    """The default printer is the CUPS server's default queue; once the queue is
    removed its jobs fail, naming it, and go to no other printer."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tulka-gone-")
        os.chmod(self.tmp, 0o755)  # the server's filters run as lp
        self.cups = os.path.join(self.tmp, "cups")
        self.socket = cupsfixture.start(self.cups)
        self.pdfs = os.path.join(self.tmp, "pdf")
        self.env = dict(os.environ, TULKA_PDF_DIR=self.pdfs, TULKA_HEADLESS="1", CUPS_SERVER=self.socket,
                        TULKA_DESKTOP_JOURNAL=os.path.join(self.tmp, "desktop.txt"),
                        TULKA_REGISTRY_DIR=os.path.join(self.tmp, "registry"))

    def tearDown(self):
        cupsfixture.stop(self.cups)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def print_times(self, s, host):
        return s.request("invoke", object=host, member="PrintTimes", kind="get")["result"]

    def test_jobs_for_a_removed_default_queue_fail_naming_it(self):
        s = Session(self.env["TULKA_REGISTRY_DIR"], TULKA, self.env)
        host = s.create("TulkaHost.ReportHost")
        self.assertEqual(s.call(host, "LoadDataFromTulka3", json.dumps(document("出库单"), ensure_ascii=False), 0), 0)
        s.call(host, "PrintWithoutDialog")
        self.assertEqual(self.print_times(s, host), 1)
        out = os.path.join(self.cups, "out", "tulka-a4.out")
        self.assertTrue(os.path.exists(out))
        subprocess.run(["lpadmin", "-x", "tulka-a4"], env=self.env, check=True, timeout=60)
        for _ in range(2):  # in the process that knew the queue, again after a failure
            s.call(host, "PrintWithoutDialog")
            self.assertEqual(self.print_times(s, host), 1)
        self.assertEqual(s.close(), 0)
        with open(self.env["TULKA_DESKTOP_JOURNAL"], encoding="utf-8") as f:
            boxes = [e["text"] for e in map(json.loads, f) if e["kind"] == "messageBox"]
        self.assertEqual(len(boxes), 2, boxes)
        for text in boxes:
            self.assertIn("tulka-a4", text)
        # A new process: the server has no default now, the queue is still the one meant.
        path = os.path.join(self.tmp, "出库单.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(document("出库单"), f, ensure_ascii=False)
        run = subprocess.run([TULKA, "print", path], capture_output=True, text=True, env=self.env, timeout=120)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("the default printer \"tulka-a4\" does not exist any more", run.stderr)
        self.assertEqual(glob.glob(os.path.join(self.pdfs, "*.pdf")), [])

if __name__ == "__main__":
    unittest.main()
