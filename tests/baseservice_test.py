"""The base services control through `tulka stdio`: its objects, the machine
identifier against what sysfs says, its registration, and system-wide hot
keys on a real X server (Xvfb) pressed with xdotool."""
import array
import fcntl
import glob
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tulkarpc import DIST, E_UNEXPECTED, TULKA, Session  # noqa: E402
from xvfbfixture import Xvfb  # noqa: E402

PROBE = os.path.join(os.path.dirname(os.path.abspath(DIST)), "tests", "fixtures", "TulkaProbe.so")
MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_NOREPEAT = 1, 2, 4, 0x4000


def sysfs(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return None


def permanent_address(name):
    """The adapter's factory address by ethtool's ETHTOOL_GPERMADDR, else ""."""
    request = array.array("B", struct.pack("II", 0x20, 32) + bytes(32))
    ifreq = struct.pack("16sP", name.encode(), request.buffer_info()[0]) + bytes(16)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            fcntl.ioctl(s, 0x8946, ifreq)  # SIOCETHTOOL
        except OSError:
            return ""
    size = struct.unpack_from("II", request)[1]
    address = bytes(request[8:8 + size]).hex().upper()
    return address if address.strip("0") else ""


def expected_hard_id():
    """The identifier as read here from sysfs and udev."""
    serial = ""
    for name in sorted(os.listdir("/sys/block")):
        if name.startswith(("loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd")):
            continue
        if not os.path.exists("/sys/block/%s/device" % name):
            continue
        serial = (sysfs("/sys/block/%s/device/serial" % name) or "").strip()
        if not serial:
            dev = (sysfs("/sys/block/%s/dev" % name) or "").strip()
            for line in (sysfs("/run/udev/data/b" + dev) or "").splitlines():
                if line.startswith("E:ID_SERIAL_SHORT="):
                    serial = line[18:].strip()
        break
    adapters = []
    for name in os.listdir("/sys/class/net"):
        entry = "/sys/class/net/" + name
        if "/devices/virtual/" in os.path.realpath(entry) or not os.path.exists(entry + "/device"):
            continue
        bus = os.path.realpath(entry + "/device")
        length = int((sysfs(entry + "/addr_len") or "0").strip() or 0)
        address = permanent_address(name) or (sysfs(entry + "/address") or "").strip().replace(":", "").upper()[
            :length * 2]
        if address.strip("0"):
            adapters.append(("/usb" in bus, bus, address))
    mac = min(adapters)[2] if adapters else ""
    version = sysfs("/sys/class/dmi/id/bios_version")
    firmware = ""
    if version is not None and len(version) <= 256:
        firmware = "".join(c for c in version if " " <= c <= "z") + " " + (
            sysfs("/sys/class/dmi/id/bios_date") or "").strip()
    return serial + "\\" + mac + "\\" + firmware


class BaseServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tulka-base-")
        self.registry = os.path.join(self.tmp, "registry")
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            self.assertEqual(s.close(), 0)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def tulka(self, *args, cwd=None):
        env = dict(os.environ, TULKA_REGISTRY_DIR=self.registry)
        return subprocess.run([TULKA, *args], env=env, capture_output=True, text=True, timeout=60, cwd=cwd)

    def session(self, display=True):
        # An X11 session, also when the tests run inside a Wayland desktop.
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE")}
        s = Session(self.registry, env=dict(env, DISPLAY=self.x.display if display else ""))
        self.sessions.append(s)
        return s

    def create(self, s, progid):
        reply = s.request("create", progid=progid)
        self.assertIn("result", reply, reply)
        return reply["result"]["object"]

    def test_objects_and_machine_identifier(self):
        s = self.session()
        base = self.create(s, "TulkaBase.BaseService")
        self.assertEqual(s.call(base, "Hello"), "中文")
        first = s.request("invoke", object=base, member="ReportService", kind="get")["result"]["object"]
        second = s.request("invoke", object=base, member="ReportService", kind="get")["result"]["object"]
        self.assertNotEqual(first, second)
        for rs in (first, second):
            self.assertEqual(s.request("invoke", object=rs, member="BaseService", kind="get")["result"],
                             {"object": base})
        self.assertEqual(s.call(base, "GetLocalHardId"), expected_hard_id())

    def test_machine_identifier_stays_when_virtual_adapters_come_and_go(self):
        # A network namespace of the test's own: it starts with loopback and no
        # physical adapter, so the identifier's network part is empty there,
        # whatever virtual adapters a VPN, a container or a VM host adds.
        if os.geteuid() != 0 or not shutil.which("ip"):
            raise RuntimeError("the adapter test needs root and ip (Debian package iproute2)")
        ns = "tulka-hardid-%d" % os.getpid()
        subprocess.run(["ip", "netns", "add", ns], check=True, timeout=30)
        self.addCleanup(subprocess.run, ["ip", "netns", "del", ns], timeout=30)
        inside = os.path.join(self.tmp, "tulka-in-netns")
        with open(inside, "w") as f:
            f.write('#!/bin/sh\nexec ip netns exec %s %s "$@"\n' % (ns, TULKA))
        os.chmod(inside, 0o755)

        def identifier():
            s = Session(self.registry, tulka=inside)
            self.sessions.append(s)
            return s.call(self.create(s, "TulkaBase.BaseService"), "GetLocalHardId")

        def ip(*args):
            subprocess.run(["ip", "-n", ns, *args], check=True, timeout=30, capture_output=True)

        disk, _, firmware = expected_hard_id().split("\\")
        first = identifier()
        self.assertEqual(first, disk + "\\\\" + firmware)
        kinds = {
            "tun": (["tuntap", "add", "dev", "tun0", "mode", "tun"], ["link", "del", "tun0"]),
            "veth": (["link", "add", "veth0", "type", "veth", "peer", "name", "veth1"], ["link", "del", "veth0"]),
            "bridge": (["link", "add", "br0", "type", "bridge"], ["link", "del", "br0"]),
        }
        for kind, (add, remove) in kinds.items():
            with self.subTest(kind=kind):
                ip(*add)
                ip("link", "set", add[2] if kind != "tun" else "tun0", "up")
                self.assertEqual(identifier(), first)
                ip(*remove)
                self.assertEqual(identifier(), first)
        with self.subTest(kind="macvlan"):
            ip("link", "add", "veth2", "type", "veth", "peer", "name", "veth3")
            ip("link", "add", "link", "veth2", "name", "mv0", "type", "macvlan")
            self.assertEqual(identifier(), first)
            ip("link", "del", "veth2")
            self.assertEqual(identifier(), first)

    def test_registration_entries_and_unregister(self):
        self.assertEqual(self.tulka("register").returncode, 0)
        hive = os.path.join(self.registry, "HKEY_CLASSES_ROOT.reg")
        with open(hive, encoding="utf-8") as f:
            text = f.read()
        key = "[CLSID\\\\{38592508-BCD5-4EF3-918B-8C0C7416048C}"
        for entry in [key + "]\n@=sz:BaseService Control",
                      key + "\\\\Control]",
                      key + "\\\\InprocServer32]\n@=sz:" + os.path.realpath(os.path.join(DIST, "TulkaBase.so")) +
                      "\n\"ThreadingModel\"=sz:Apartment",
                      key + "\\\\MiscStatus\\\\1]\n@=sz:9216",
                      key + "\\\\ProgID]\n@=sz:TulkaBase.BaseService",
                      key + "\\\\ToolboxBitmap32]\n@=sz:" + os.path.realpath(os.path.join(DIST, "TulkaBase.so")) + ", 1",
                      key + "\\\\TypeLib]\n@=sz:{0CB3A051-80BA-42E9-858E-6D3CB39BB869}",
                      key + "\\\\Version]\n@=sz:1.0",
                      "[TulkaBase.BaseService\\\\CLSID]\n@=sz:{38592508-BCD5-4EF3-918B-8C0C7416048C}",
                      "[Interface\\\\{05A3ADF9-9D6E-4E73-A4C0-FBFBA54949F5}]\n@=sz:IBaseServiceEvents",
                      "[TypeLib\\\\{0CB3A051-80BA-42E9-858E-6D3CB39BB869}\\\\1.0]\n@=sz:TulkaBase Library"]:
            self.assertIn(entry, text)
        self.assertEqual(self.tulka("unregister").returncode, 0)
        with open(hive, encoding="utf-8") as f:
            text = f.read()
        for gone in ["38592508", "41859F87", "0CB3A051", "TulkaBase.", "TulkaHost."]:
            self.assertNotIn(gone, text)
        self.assertNotEqual(self.tulka("register", os.path.join(self.tmp, "none.so")).returncode, 0)
        # A bare name is the file in the current folder, as the user means it.
        shutil.copy(PROBE, os.path.join(self.tmp, "Probe.so"))
        r = self.tulka("register", "Probe.so", cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(hive, encoding="utf-8") as f:
            self.assertIn("InprocServer32]\n@=sz:" + os.path.realpath(os.path.join(self.tmp, "Probe.so")), f.read())

    def press(self, keys):
        subprocess.run(["xdotool", "key", keys], env=dict(os.environ, DISPLAY=self.x.display), check=True, timeout=10)

    def hold(self, modifier, key):
        """Holds the keys down past the server's repeat delay (660 ms)."""
        subprocess.run(["xdotool", "keydown", modifier, "keydown", key, "sleep", "1.2", "keyup", key, "keyup", modifier],
                       env=dict(os.environ, DISPLAY=self.x.display), check=True, timeout=10)

    def wait_calls(self, s, rs, probe, calls):
        """The probe's calls once they are `calls` (or `calls(got)` holds), or at 5 s."""
        deadline = time.time() + 5
        while time.time() < deadline:
            s.call(rs, "ProcessMessages")
            got = s.request("invoke", object=probe, member="Calls", kind="get")["result"]
            if calls(got) if callable(calls) else got == calls:
                return got
            time.sleep(0.05)
        return got

    def test_hot_keys_call_the_script_object(self):
        self.assertEqual(self.tulka("register", PROBE).returncode, 0)
        s = self.session()
        base = self.create(s, "TulkaBase.BaseService")
        rs = s.request("invoke", object=base, member="ReportService", kind="get")["result"]["object"]
        first, second = self.create(s, "TulkaProbe.Probe"), self.create(s, "TulkaProbe.Probe")
        self.assertIs(s.call(base, "RegisterHotKey", 7, MOD_CONTROL | MOD_ALT, ord("K"), {"object": first}), True)
        self.press("ctrl+alt+k")
        self.assertEqual(self.wait_calls(s, rs, first, "7"), "7")
        # Caps Lock and Num Lock do not get in the way.
        self.press("Caps_Lock")
        self.press("ctrl+alt+k")
        self.press("Caps_Lock")
        self.assertEqual(self.wait_calls(s, rs, first, "7,7"), "7,7")
        # A second registration takes over the target for both keys.
        self.assertIs(s.call(base, "RegisterHotKey", 8, MOD_SHIFT | MOD_ALT, 0x70, {"object": second}), True)
        self.press("shift+alt+F1")
        self.press("ctrl+alt+k")
        self.assertEqual(self.wait_calls(s, rs, second, "8,7"), "8,7")
        self.assertEqual(s.request("invoke", object=first, member="Calls", kind="get")["result"], "7,7")
        # Keys without modifiers that were not registered reach nobody.
        self.press("k")
        self.assertEqual(self.wait_calls(s, rs, second, "8,7"), "8,7")

        # The same key in this process, or in another client, is refused.
        self.assertIs(s.call(base, "RegisterHotKey", 9, MOD_CONTROL | MOD_ALT, ord("K"), {"object": first}), False)
        other = self.session()
        other_base = self.create(other, "TulkaBase.BaseService")
        self.assertIs(other.call(other_base, "RegisterHotKey", 1, MOD_CONTROL | MOD_ALT, ord("K"), None), False)
        self.assertIs(other.call(other_base, "RegisterHotKey", 2, MOD_CONTROL | MOD_ALT, ord("J"), None), True)
        # Once the control is gone its keys are free, the refused last
        # registration notwithstanding.
        for obj in (rs, base):
            self.assertIs(s.request("release", object=obj)["result"], True)
        self.assertIs(other.call(other_base, "RegisterHotKey", 3, MOD_CONTROL | MOD_ALT, ord("K"), None), True)
        base = self.create(s, "TulkaBase.BaseService")
        # An unknown key code is the caller's mistake.
        reply = s.request("invoke", object=base, member="RegisterHotKey", kind="call",
                          args=[10, MOD_CONTROL, 0xFF, None])
        self.assertEqual(reply["error"]["code"], E_UNEXPECTED)
        self.assertIn("未知的虚拟键码", reply["error"]["message"])

    def test_a_held_hot_key_repeats_unless_told_not_to(self):
        self.assertEqual(self.tulka("register", PROBE).returncode, 0)
        s = self.session()
        base = self.create(s, "TulkaBase.BaseService")
        rs = s.request("invoke", object=base, member="ReportService", kind="get")["result"]["object"]
        probe = self.create(s, "TulkaProbe.Probe")
        self.assertIs(s.call(base, "RegisterHotKey", 1, MOD_CONTROL | MOD_NOREPEAT, 0x77, {"object": probe}), True)
        self.assertIs(s.call(base, "RegisterHotKey", 2, MOD_CONTROL, 0x78, {"object": probe}), True)
        # Held past the keyboard's repeat delay: F8 calls once (settling a
        # bill twice is what the flag is there against), F9 at every repeat.
        self.hold("ctrl", "F8")
        self.hold("ctrl", "F9")
        calls = self.wait_calls(s, rs, probe, lambda got: got.count("2") >= 2).split(",")
        self.assertEqual(calls[0], "1")
        self.assertEqual(set(calls[1:]), {"2"})
        # Released, it calls again.
        self.hold("ctrl", "F8")
        self.assertEqual(self.wait_calls(s, rs, probe, lambda got: got.endswith(",1")).split(",")[-2:], ["2", "1"])

    def test_no_x_server_refuses_and_logs_why(self):
        s = self.session(display=False)
        base = self.create(s, "TulkaBase.BaseService")
        self.assertIs(s.call(base, "RegisterHotKey", 4242, MOD_CONTROL, ord("Q"), None), False)
        logs = glob.glob(os.path.join(DIST, "[dD]ata", "tulka.elf"))
        self.assertTrue(logs, os.listdir(DIST))
        with open(logs[0], "rb") as f:
            text = f.read().decode("gbk", "replace")
        self.assertIn("注册热键4242失败：热键需要X服务器", text)
        # A capture without a screen says so at once, in either mode, instead of waiting on a dialog.
        for mode in (0, 1):
            reply = s.request("invoke", object=base, member="GetCaptureImage", kind="call", args=[mode])
            self.assertEqual(reply["error"]["code"], E_UNEXPECTED)
            self.assertIn("截屏需要X服务器", reply["error"]["message"])


if __name__ == "__main__":
    unittest.main()
