"""PosDevice.dll through PosService: the cash drawer's kick and the customer
display's two lines on pseudo-terminals standing in for their serial ports,
and the device list."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import escpos  # noqa: E402
from posfixture import DistCase, session  # noqa: E402
from receipt_test import Pty  # noqa: E402


class PosDeviceTest(DistCase):
    def setUp(self):
        super().setUp()
        self.s = session(self.settings, self.dist)
        pos = self.s.request("create", progid="TulkaBase.PosService")["result"]["object"]
        self.svc = {m: self.s.request("invoke", object=pos, member=m, kind="get")["result"]["object"]
                    for m in ["CashBoxService", "PosScreenService", "PosDriverService"]}

    def tearDown(self):
        self.assertEqual(self.s.close(), 0)

    def put(self, obj, member, value):
        reply = self.s.request("invoke", object=obj, member=member, kind="put", args=[value])
        self.assertNotIn("error", reply, reply)

    def test_drawer_and_display(self):
        box, screen = self.svc["CashBoxService"], self.svc["PosScreenService"]
        with self.assertRaises(RuntimeError) as e:
            self.s.call(box, "Open")
        self.assertEqual(e.exception.args[0], "没有设置CashBox的端口：请在%s/PosDevice.ini的[CashBox]中设置Port"
                         % self.settings)
        drawer, display = Pty(), Pty()
        self.addCleanup(drawer.close)
        self.addCleanup(display.close)
        self.put(box, "Port", "serial:%s?baud=9600" % drawer.path)
        self.put(box, "Pin", 1)
        self.s.call(box, "Open")
        self.assertEqual(escpos.decode(drawer.drain()), [("drawer", 1, 25, 250)])
        self.put(screen, "Port", "serial:%s?baud=2400" % display.path)
        self.s.call(screen, "ShowTotal", "合计：", "38.50")
        events = escpos.decode(display.drain())
        self.assertEqual(events, [("init",), ("clear",), ("cursor", 1, 1), ("text", "合计：" + " " * 14),
                                  ("cursor", 1, 2), ("text", " " * 15 + "38.50")])
        self.s.call(screen, "Clear")
        self.assertEqual(escpos.decode(display.drain()), [("init",), ("clear",)])
        reply = self.s.request("invoke", object=box, member="Pin", kind="put", args=[3])
        self.assertEqual(reply["error"]["message"], "钱箱引脚3不对：应为0（引脚2）或1（引脚5）")

    def test_device_list_and_checks(self):
        driver = self.svc["PosDriverService"]
        listing = self.s.call(driver, "Devices")
        for line in listing.splitlines():
            path, kind, ids, name, access = line.split("\t")
            self.assertIn(kind, ("serial", "usb-printer"))
            self.assertTrue(path.startswith("/dev/"), line)
            self.assertTrue(access, line)
        p = Pty()
        self.addCleanup(p.close)
        self.assertEqual(self.s.call(driver, "CheckDevice", p.path), "可用")
        self.assertEqual(self.s.call(driver, "CheckDevice", "/dev/ttyUSB96"),
                         "设备</dev/ttyUSB96>不存在：请检查设备是否已连接、电源是否打开")
        # Only character devices are devices: a file, a folder or a pipe that
        # opens is none.
        fifo = os.path.join(self.settings, "pipe")
        os.mkfifo(fifo)
        for path in ("/etc/passwd", self.settings, fifo):
            self.assertEqual(self.s.call(driver, "CheckDevice", path), "<%s>不是设备文件" % path)


if __name__ == "__main__":
    unittest.main()
