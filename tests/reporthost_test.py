"""The report host through the container: TulkaHost.ReportHost driven by a
page over stdio and by `tulka print`, against the recording engine packaged
as Tulka.Report.xap in a copy of the deliverables."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from bridgefixture import Server
from tulkarpc import Session

PAGE = "http://127.0.0.1:8123"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def damage(package, how):
    """Cut inside the code it loads, its code overwritten in place, or its
    checksum file gone."""
    if how == "no checksum":
        os.remove(package + ".sha256")
        return
    out = subprocess.run(["readelf", "-SW", package], capture_output=True, text=True, check=True).stdout
    offset, size = next((int(m.group(1), 16), int(m.group(2), 16)) for m in
                        re.finditer(r"\]\s+\.text\s+\S+\s+[0-9a-f]+\s+([0-9a-f]+)\s+([0-9a-f]+)", out))
    if how == "cut":
        os.truncate(package, offset + size // 2)
    else:
        with open(package, "r+b") as f:
            f.seek(offset)
            f.write(b"\x0f\x0b" * (size // 2))  # ud2: an illegal instruction

HERE = os.path.dirname(os.path.abspath(__file__))
DIST = os.environ.get("TULKA_DIST_DIR") or os.path.join(HERE, "..", "build", "dist")
TEST_BIN = os.environ.get("TULKA_TEST_BIN_DIR") or os.path.join(HERE, "..", "build", "tests")
DOC = json.dumps({"reportName": "出库单", "masterFields": [{"name": "单号", "value": "CK-1"}],
                  "gridList": [{"reportField": "明细", "detailDataUrl": "embedded",
                                "detailFields": [{"name": "货品", "dataField": "g"}],
                                "detailData": {"itemList": [{"g": "螺丝"}, {"g": "垫片"}]}}]},
                 ensure_ascii=False)


class ReportHostTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dist = os.path.join(self.tmp.name, "A B")  # a blank in the folder's name
        shutil.copytree(DIST, self.dist, ignore=shutil.ignore_patterns("Tulka.Report.xap*", "Data", "data"))
        for name in ("Tulka.Report.xap", "Tulka.Report.xap.sha256"):
            shutil.copy(os.path.join(TEST_BIN, name), self.dist)
        self.package = os.path.join(self.dist, "Tulka.Report.xap")
        self.journal = os.path.join(self.tmp.name, "engine.txt")
        self.desktop = os.path.join(self.tmp.name, "desktop.txt")
        self.env = dict(os.environ, TULKA_RECORDING_JOURNAL=self.journal, TULKA_DESKTOP_JOURNAL=self.desktop,
                        TULKA_PDF_DIR=os.path.join(self.tmp.name, "pdf"))
        self.env.pop("TULKA_RECORDING_FAULTS", None)

    def tearDown(self):
        self.tmp.cleanup()

    def session(self):
        return Session(os.path.join(self.tmp.name, "registry"), os.path.join(self.dist, "tulka"), self.env)

    def engine_calls(self):
        if not os.path.exists(self.journal):
            return []
        with open(self.journal, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def desktop_entries(self, kind):
        if not os.path.exists(self.desktop):
            return []
        with open(self.desktop, encoding="utf-8") as f:
            return [e for e in map(json.loads, f) if e["kind"] == kind]

    def print_doc(self, *args, doc=DOC):
        path = os.path.join(self.tmp.name, "doc.json")
        with open(path, "w", encoding="utf-8") as f:
            f.write(doc)
        r = subprocess.run([os.path.join(self.dist, "tulka"), "print", path, *args], capture_output=True,
                           env=dict(self.env, TULKA_REGISTRY_DIR=os.path.join(self.tmp.name, "registry"),
                                    TULKA_HEADLESS="1"), timeout=120)
        # Decoded by hand: text mode would turn a carriage return, which a
        # terminal would use to overwrite the line, into a line break.
        r.stdout, r.stderr = r.stdout.decode(), r.stderr.decode()
        return r

    def test_a_page_drives_the_engine_through_the_control(self):
        s = self.session()
        host = s.request("create", progid="TulkaHost.ReportHost")["result"]["object"]
        # The version texts need no window.
        self.assertRegex(s.call(host, "Version"), r"^\d+\.\d+\.\d+\.\d+$")
        info = s.request("invoke", object=host, member="VersionInfo", kind="get")["result"]
        self.assertTrue(info.startswith("文多Tulka打印 版本: "), info)
        self.assertTrue(info.endswith("\r\n所在目录: " + self.dist + "/"), info)
        self.assertEqual(self.desktop_entries("createWindow"), [])
        self.assertEqual(s.call(host, "LoadDataFromTulka3", DOC, 0), 0)
        self.assertEqual(s.call(host, "AddDataTable", "附加"), 2)
        s.call(host, "PrintWithoutDialog")
        members = [c["member"] for c in self.engine_calls()]
        self.assertEqual(members[:3], ["SetReportService", "SetReportHostService", "ClearDataSet"])
        self.assertEqual(members[-2:], ["AddDataTable", "PrintWithoutDialog"])
        self.assertEqual(len(self.desktop_entries("createWindow")), 1)
        # A close service a page made itself belongs to no window.
        service = s.request("create", progid="TulkaHost.ReportHostService")["result"]["object"]
        reply = s.request("invoke", object=service, member="CloseHost", args=[])
        self.assertIn("不属于任何报表窗口", reply["error"]["message"])
        s.request("release", object=host)
        self.assertEqual(self.engine_calls()[-1]["member"], "Close")
        self.assertEqual(s.close(), 0)

    def test_print_fails_with_the_message_and_exit_code_one(self):
        cases = [
            ("not JSON", {}, "{报表", "数据加载失败，无法执行打印！\n报表数据不是有效的 JSON"),
            ("engine throws", {"TULKA_RECORDING_FAULTS": "PrintWithoutDialog=throw"}, DOC,
             "录制引擎：PrintWithoutDialog 失败"),
            ("missing member", {"TULKA_RECORDING_FAULTS": "ClearDataSet=missing"}, DOC,
             "Method 'ClearDataSet' not supported by automation object"),
        ]
        for name, env, doc, message in cases:
            with self.subTest(name):
                self.env.update(env)
                r = self.print_doc(doc=doc)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
                for k in env:
                    del self.env[k]
        r = self.print_doc("--copies", "0")
        self.assertEqual(r.returncode, 2)
        r = self.print_doc("--printer", "没有这台")
        self.assertEqual(r.returncode, 1)
        self.assertIn("没有打印机“没有这台”", r.stderr)

    def test_a_missing_engine_package_is_named(self):
        os.remove(os.path.join(self.dist, "Tulka.Report.xap"))
        r = self.print_doc()
        self.assertEqual(r.returncode, 1)
        self.assertIn("找不到报表引擎“" + self.dist + "/Tulka.Report.xap”", r.stderr)
        # Not an engine: a library without the entry point (whole, as its checksum says).
        shutil.copy(os.path.join(self.dist, "TulkaBase.so"), self.package)
        with open(self.package + ".sha256", "w") as f:
            f.write(sha256(self.package) + "  Tulka.Report.xap\n")
        r = self.print_doc()
        self.assertEqual(r.returncode, 1)
        self.assertIn("不是报表引擎：其中没有 TulkaEngineCreate", r.stderr)

    def test_a_damaged_engine_package_fails_the_load_and_serve_serves_on(self):
        whole = self.package + ".whole"
        shutil.copy(self.package, whole)
        shutil.copy(self.package + ".sha256", whole + ".sha256")
        cases = [  # how, what the message says
            ("cut", "文件被截断"),
            ("overwritten", "内容与校验文件“%s.sha256”不符" % self.package),
            ("no checksum", "没有校验文件“%s.sha256”" % self.package),
        ]
        for how, why in cases:
            with self.subTest(how):
                shutil.copy(whole, self.package)
                shutil.copy(whole + ".sha256", self.package + ".sha256")
                damage(self.package, how)
                r = self.print_doc()
                self.assertEqual(r.returncode, 1, r.stderr)  # not killed by a signal
                self.assertIn("报表引擎“%s”已损坏：" % self.package, r.stderr)
                self.assertIn(why, r.stderr)
        # A page whose report cannot load fails; the other pages are served on.
        server = Server(origins=[PAGE], tulka=os.path.join(self.dist, "tulka"))
        self.addCleanup(server.stop)
        report_page, other_page = server.connect(origin=PAGE, token=None), server.connect(origin=PAGE, token=None)
        host = report_page.create("TulkaHost.ReportHost")
        code, message = report_page.error(host, "Init")
        self.assertIn("报表引擎“%s”已损坏：" % self.package, message)
        service = other_page.create("TulkaBase.ReportService")
        self.assertEqual(other_page.call(service, "Hello"), "中文")
        self.assertTrue(server.alive())
        report_page.close()
        other_page.close()


if __name__ == "__main__":
    unittest.main()
