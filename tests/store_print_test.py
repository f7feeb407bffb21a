"""A store's print server on another host: a throwaway cupsd in a network
namespace of this test's own, reached by the till (in a namespace of its own
too) over IPP at an address that exists only inside their veth pair. The
printer list shows its queues, a report prints there, the queue's state and
HasError follow it (paused, gone), and a server that vanishes during a job
fails that job in bounded time, naming it."""
import os
import subprocess
import tempfile
import time
import unittest

import cupsfixture
from tulkarpc import TULKA, Session

SUFFIX = str(os.getpid())
STORE, TILL = "tulka-store-" + SUFFIX, "tulka-till-" + SUFFIX
STORE_LINK, TILL_LINK = "tks" + SUFFIX, "tkt" + SUFFIX
STORE_ADDRESS, TILL_ADDRESS = "10.231.77.2", "10.231.77.1"
SERVER = STORE_ADDRESS + ":631"
SALES_REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "sales-report.json")


def ip(*args):
    subprocess.run(["ip", *args], check=True, timeout=30)


class StorePrintServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        os.chmod(cls.tmp.name, 0o755)
        ip("netns", "add", STORE)
        ip("netns", "add", TILL)
        ip("link", "add", TILL_LINK, "netns", TILL, "type", "veth", "peer", "name", STORE_LINK, "netns", STORE)
        for ns, link, address in [(STORE, STORE_LINK, STORE_ADDRESS), (TILL, TILL_LINK, TILL_ADDRESS)]:
            ip("-n", ns, "addr", "add", address + "/30", "dev", link)
            ip("-n", ns, "link", "set", link, "up")
            ip("-n", ns, "link", "set", "lo", "up")
        cls.cups_dir = os.path.join(cls.tmp.name, "store")
        os.environ.update(TULKA_CUPS_NETNS=STORE, TULKA_CUPS_LISTEN=STORE_ADDRESS)
        try:
            cls.store_socket = cupsfixture.start(cls.cups_dir)  # the store's own administration
        finally:
            del os.environ["TULKA_CUPS_NETNS"], os.environ["TULKA_CUPS_LISTEN"]
        # The till's container runs in its namespace and knows the store's server by its address.
        cls.tulka = os.path.join(cls.tmp.name, "tulka-at-the-till")
        with open(cls.tulka, "w") as f:
            f.write('#!/bin/sh\nexec ip netns exec %s %s "$@"\n' % (TILL, TULKA))
        os.chmod(cls.tulka, 0o755)
        cls.env = dict(os.environ, CUPS_SERVER=SERVER, TULKA_PDF_PRINTER="0", TULKA_HEADLESS="1",
                       TULKA_PDF_DIR=os.path.join(cls.tmp.name, "pdf"))

    @classmethod
    def tearDownClass(cls):
        cupsfixture.stop(cls.cups_dir)
        for ns in (STORE, TILL):  # the veth pair goes with them
            subprocess.run(["ip", "netns", "delete", ns], timeout=30)
        cls.tmp.cleanup()

    def setUp(self):
        self.s = Session(os.path.join(self.tmp.name, "registry"), tulka=self.tulka, env=self.env, keep_stderr=True)
        self.rs = self.s.request("create", progid="TulkaBase.ReportService")["result"]["object"]

    def tearDown(self):
        self.assertEqual(self.s.close(), 0, self.s.stderr)

    def call(self, member, *args):
        return self.s.call(self.rs, member, *args)

    def store(self, *argv):
        subprocess.run(argv, env=dict(os.environ, CUPS_SERVER=self.store_socket), check=True, timeout=30,
                       capture_output=True)

    def index_of(self, queue):
        return self.call("GetPrinters").split(";").index(queue)

    def test_a_report_on_the_store_s_queue(self):
        self.assertEqual(self.call("GetPrinters"),
                         "默认打印机;虚拟打印机;tulka-a4;tulka-dead;tulka-paused;tulka-photo;tulka-remote")
        out = os.path.join(self.cups_dir, "out", "tulka-a4.out")
        before = os.path.getsize(out) if os.path.exists(out) else 0
        printed = subprocess.run([self.tulka, "print", SALES_REPORT, "--printer", "tulka-a4"], env=self.env,
                                 capture_output=True, text=True, timeout=120)
        self.assertEqual(printed.returncode, 0, printed.stderr)
        deadline = time.monotonic() + 60
        while (not os.path.exists(out) or os.path.getsize(out) <= before) and time.monotonic() < deadline:
            time.sleep(0.2)
        with open(out, "rb") as f:
            f.seek(before)
            self.assertTrue(f.read(4) == b"%!PS", "the store's queue printed nothing")

    def test_the_state_of_the_store_s_queue(self):
        a4 = self.index_of("tulka-a4")
        for change, status, ready in [
            (None, "空闲", True),
            (["cupsdisable", "tulka-a4"], "暂停", True),
            (["cupsenable", "tulka-a4"], "空闲", True),
            (["lpadmin", "-x", "tulka-a4"], "", False),  # gone from the store's server (the last case)
        ]:
            with self.subTest(change=change):
                if change:
                    self.store(*change)
                self.assertEqual(self.call("GetPrinterStatus", a4), status)
                # HasError shows through the members that need a ready printer.
                self.assertEqual(self.call("GetPrinterPhysicalOffsetX", a4) > 0, ready)

    def test_a_server_that_vanishes_during_a_job(self):
        a4 = self.index_of("tulka-a4")
        self.call("BeginDoc", a4)
        self.call("BeginPage", a4)
        self.call("DrawText", a4, "合计金额", 100, 400, 600, 100, False)
        self.call("EndPage", a4)
        ip("-n", STORE, "link", "set", STORE_LINK, "down")
        try:
            started = time.monotonic()
            reply = self.s.request("invoke", object=self.rs, member="EndDoc", args=[a4])
            took = time.monotonic() - started
            self.assertEqual(self.call("GetPrinterStatus", a4), "")
            self.assertEqual(self.call("GetPrinterPhysicalOffsetX", a4), 0.0)
        finally:
            ip("-n", STORE, "link", "set", STORE_LINK, "up")
        self.assertIn("error", reply, reply)
        self.assertIn('cannot ask for "tulka-a4": %s cannot be reached (no answer)' % SERVER, reply["error"]["message"])
        self.assertLess(took, 75)
        print("vanished server: the job failed after %.1f s: %s" % (took, reply["error"]["message"]))


if __name__ == "__main__":
    unittest.main()
