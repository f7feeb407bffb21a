"""PosService through the container: the device modules beside TulkaBase.so,
their service objects cached per PosService, and the loader's messages for a
module that is absent or lacks an entry."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from posfixture import copy_dist, session  # noqa: E402
from tulkarpc import DIST  # noqa: E402

FIXTURES = os.path.join(DIST, "..", "tests", "fixtures")
DEVICE_SERVICES = ["CashBoxService", "PosScreenService", "PosDriverService"]


class PosServiceTest(unittest.TestCase):
    def setUp(self):
        # A copy of the deliverables of its own: the test takes modules away.
        self.tmp = tempfile.TemporaryDirectory()
        self.dist = copy_dist(self.tmp.name)
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            self.assertEqual(s.close(), 0)
        self.tmp.cleanup()

    def session(self):
        s = session(self.tmp.name, self.dist)
        self.sessions.append(s)
        return s

    def get(self, s, obj, member):
        reply = s.request("invoke", object=obj, member=member, kind="get")
        if "error" in reply:
            raise RuntimeError(reply["error"]["message"])
        return reply["result"]

    def pos_service(self, s):
        reply = s.request("create", progid="TulkaBase.PosService")
        self.assertIn("result", reply, reply)
        return reply["result"]["object"]

    def test_services_of_the_three_modules(self):
        s = self.session()
        pos = self.pos_service(s)
        seen = {}
        for member in ["BillPrintService", "BarcodePrintService"] + DEVICE_SERVICES:
            first = self.get(s, pos, member)
            self.assertIsInstance(first, dict, member)
            self.assertEqual(self.get(s, pos, member), first, member)  # cached
            seen[member] = first["object"]
        self.assertEqual(len(set(seen.values())), 5)
        # A second PosService asks the modules for objects of its own.
        other = self.pos_service(s)
        self.assertNotEqual(self.get(s, other, "CashBoxService"), {"object": seen["CashBoxService"]})
        # The ini file service is new on every read.
        a, b = self.get(s, pos, "IniFileService"), self.get(s, pos, "IniFileService")
        self.assertNotEqual(a, b)
        self.assertEqual(s.call(a["object"], "Open", "pos.ini"), False)
        # From the base services control, a new PosService on every read.
        base = s.request("create", progid="TulkaBase.BaseService")["result"]["object"]
        first, second = self.get(s, base, "PosService"), self.get(s, base, "PosService")
        self.assertNotEqual(first, second)
        self.assertIsInstance(self.get(s, first["object"], "PosDriverService"), dict)

    def test_absent_module_until_it_is_put_in_place(self):
        module = os.path.join(self.dist, "PosDevice.dll")
        saved = os.path.join(self.tmp.name, "PosDevice.dll")
        shutil.move(module, saved)
        s = self.session()
        pos = self.pos_service(s)
        for member in DEVICE_SERVICES:
            with self.assertRaises(RuntimeError) as e:
                self.get(s, pos, member)
            text = e.exception.args[0]
            self.assertTrue(text.startswith("模块<%s>加载失败，错误：" % module), text)
            self.assertTrue(text.endswith("！"), text)
        # The other modules are not touched by the device module's absence.
        self.assertIsInstance(self.get(s, pos, "BillPrintService"), dict)
        shutil.move(saved, module)
        self.assertIsInstance(self.get(s, pos, "PosScreenService"), dict)

    def test_printing_modules_absent(self):
        for name in ["TicketPrint.dll", "LabelModule.dll"]:
            os.remove(os.path.join(self.dist, name))
        s = self.session()
        rs = s.request("create", progid="TulkaBase.ReportService")["result"]["object"]
        s.call(rs, "AddDataTable", "t")
        s.call(rs, "AddDataColumn", 0, "c", 1)
        for member, args, text in [("GetPosPrintCount", [], "找不到小票打印模块TicketPrint.dll"),
                                   ("PosPrint", ["", False], "找不到小票打印模块TicketPrint.dll"),
                                   ("MultiTablePosPrint", ["", False, 2], "找不到小票打印模块TicketPrint.dll"),
                                   ("SetIsBarPrintLimit", [True], "找不到条码打印模块LabelModule.dll"),
                                   ("PrintBarcode", [1], "找不到条码打印模块LabelModule.dll")]:
            with self.assertRaises(RuntimeError) as e:
                s.call(rs, member, *args)
            self.assertEqual(e.exception.args[0], text)
        # The module is loaded before the dataset is saved: nothing was written.
        self.assertFalse(os.path.exists(os.path.join(self.dist, "Data", "billhead.cds")))

    def test_module_without_an_entry(self):
        module = os.path.join(self.dist, "PosDevice.dll")
        shutil.copy(os.path.join(FIXTURES, "pos-noscreen", "PosDevice.dll"), module)
        s = self.session()
        pos = self.pos_service(s)
        for member in DEVICE_SERVICES:
            with self.assertRaises(RuntimeError) as e:
                self.get(s, pos, member)
            self.assertEqual(e.exception.args[0], "接口<GetPosScreenService>在文件<%s>中不存在！" % module)


if __name__ == "__main__":
    unittest.main()
