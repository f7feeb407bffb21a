"""The report window's actions as a page calls them through `tulka stdio`,
with the real engine, headless and on a real display (Xvfb): every action
ends, also after Close, and what each prints on the built-in PDF printer."""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tulkarpc import DIST, Session, printing_env  # noqa: E402
from xvfbfixture import Xvfb, press_close_box  # noqa: E402

ACTIONS = ("Preview", "Execute", "PrintWithoutDialog", "Design")


def report_document(name="出库单", rows=3):
    return json.dumps({"reportName": name, "masterFields": [{"name": "客户", "value": "甲公司"}],
                       "gridList": [{"reportField": "明细", "detailDataUrl": "embedded",
                                     "detailFields": [{"name": "品名", "dataField": "g"},
                                                      {"name": "数量", "dataField": "q"}],
                                     "detailData": {"itemList": [{"g": "螺丝%d" % i, "q": str(i)}
                                                                 for i in range(1, rows + 1)]}}]},
                      ensure_ascii=False)


class Watchdog:
    """Ends the container when a call has not come back in `seconds`: a hang
    fails the test at once instead of running into the suite's time limit."""

    def __init__(self, session, seconds):
        self.fired = False

        def fire():
            self.fired = True
            session.proc.kill()

        self.timer = threading.Timer(seconds, fire)

    def __enter__(self):
        self.timer.start()
        return self

    def __exit__(self, *exc):
        self.timer.cancel()


class ReportActionsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tulka-actions-")
        self.dist = os.path.join(self.tmp, "dist")
        shutil.copytree(DIST, self.dist, ignore=shutil.ignore_patterns("Data", "data"))
        self.pdfs = os.path.join(self.tmp, "pdf")
        self.journal = os.path.join(self.tmp, "desktop.txt")
        self.env = printing_env(self.tmp, TULKA_DESKTOP_JOURNAL=self.journal)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def session(self, **kw):
        return Session(os.path.join(self.tmp, "registry"), os.path.join(self.dist, "tulka"), self.env, **kw)

    def printed(self):
        return sorted(glob.glob(os.path.join(self.pdfs, "*.pdf")))

    def run_actions_after_close(self, s, during=None):
        """Close, then every action; each must come back. `during(action)` runs
        beside a call that needs the user to end it (a display's preview)."""
        host = s.create("TulkaHost.ReportHost")
        self.assertEqual(s.call(host, "LoadDataFromTulka3", report_document(), 0), 0)
        s.call(host, "SetSitePath", os.path.join(self.tmp, "templates"))
        for action in ACTIONS:
            s.call(host, "Close")
            helper = threading.Thread(target=during, args=(action,)) if during else None
            if helper:
                helper.start()
            with Watchdog(s, 60) as dog:
                try:
                    reply = s.request("invoke", object=host, member=action, kind="call", args=[])
                except AssertionError:  # the watchdog ended the container
                    reply = None
            if helper:
                helper.join()
            self.assertFalse(dog.fired, action + " after Close did not end")
            self.assertNotIn("error", reply, action)
        s.call(host, "Close")
        return host

    def test_every_action_ends_after_close_headless(self):
        s = self.session()
        self.run_actions_after_close(s)
        self.assertEqual(s.close(), 0)
        self.assertEqual(len(self.printed()), 1)
        with open(self.journal, encoding="utf-8") as f:
            notes = [(e["caption"], e["text"]) for e in map(json.loads, f) if e["kind"] == "note"]
        self.assertIn(("preview", "page 1 of 1"), notes)
        self.assertIn(("execute", "出库单: 1 pages"), notes)
        self.assertTrue(any(c == "design" and t.endswith("出库单.json: 1 pages") for c, t in notes), notes)

    def test_every_action_ends_after_close_on_a_display(self):
        x = Xvfb()
        self.addCleanup(x.stop)
        self.env["DISPLAY"] = x.display
        xenv = dict(os.environ, DISPLAY=x.display)

        def user(action):
            # What the user does to end it: the page count's box is answered,
            # the preview and the designer are closed with the close box.
            if action == "PrintWithoutDialog":
                return
            deadline = time.time() + 30
            while time.time() < deadline:
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                        "系统提示" if action == "Execute" else "文多打印管理器V11"],
                                       capture_output=True, text=True, env=xenv, timeout=10).stdout.split()
                if found:
                    time.sleep(0.5)  # painted and taking input
                    if action == "Execute":
                        subprocess.run(["xdotool", "windowfocus", "--sync", found[-1], "key", "Return"],
                                       env=xenv, timeout=10)
                    else:
                        press_close_box(x.display, found[-1])
                    return
                time.sleep(0.2)

        s = self.session(headless=False)
        self.run_actions_after_close(s, during=user)
        self.assertEqual(s.close(), 0)
        self.assertEqual(len(self.printed()), 1)


if __name__ == "__main__":
    unittest.main()
