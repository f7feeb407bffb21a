"""On a Wayland desktop (a headless sway with the desktop portal): the screen
is captured through the portal with our own selection over it, hot keys are
refused with the reason, and the report window shows, all through `tulka
stdio` and `tulka print` as on a till."""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import struct
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tulkarpc import DIST, TULKA, Session  # noqa: E402
from waylandfixture import BareBus, Sway  # noqa: E402

SOURCE = os.environ.get("TULKA_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(DIST)), "tests", "fixtures")
PROBE, PORTAL = os.path.join(FIXTURES, "TulkaProbe.so"), os.path.join(FIXTURES, "ShortcutsPortal")
MOD_ALT, MOD_CONTROL, MOD_SHIFT = 1, 2, 4
WIDTH, HEIGHT = 800, 600
RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)


def png(width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def quadrant(x, y):
    return (RED if x < WIDTH // 2 else GREEN) if y < HEIGHT // 2 else (BLUE if x < WIDTH // 2 else YELLOW)


def near(a, b, tolerance=40):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def ppm(data):
    """(width, height) and rows of (r, g, b) of a binary PPM without comments."""
    head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    width, height = int(head.group(1)), int(head.group(2))
    pixels = data[head.end():]
    return (width, height), [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
                             for y in range(height)]


class WaylandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        background = os.path.join(cls.tmp.name, "quadrants.png")
        with open(background, "wb") as f:
            f.write(png(WIDTH, HEIGHT, quadrant))
        os.chmod(cls.tmp.name, 0o755)
        cls.sway = Sway(WIDTH, HEIGHT, background)

    @classmethod
    def tearDownClass(cls):
        cls.sway.stop()
        cls.tmp.cleanup()

    def session(self):
        registry = tempfile.mkdtemp(dir=self.tmp.name)
        return Session(registry, env=self.sway.env, headless=False, keep_stderr=True)

    def windows(self):
        """Our windows on the desktop: (app_id, fullscreen_mode, rect) each."""
        def walk(node):
            yield node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                yield from walk(child)
        return [(n["app_id"], n.get("fullscreen_mode"), n.get("rect")) for n in walk(json.loads(
            self.sway.swaymsg("-t", "get_tree"))) if n.get("app_id") == "tulka"]

    def screen(self):
        path = os.path.join(self.tmp.name, "screen.ppm")
        subprocess.run(["grim", "-t", "ppm", path], env=self.sway.env, check=True, timeout=20)
        with open(path, "rb") as f:
            return ppm(f.read())

    def robot(self, until, then):
        """Runs `then` on a thread once `until` holds (at most 60 s); the thread's result is `got`."""
        got = {}

        def run():
            deadline = time.time() + 60
            while time.time() < deadline and not until():
                time.sleep(0.1)
            time.sleep(0.5)  # painted
            got["result"] = then()
        t = threading.Thread(target=run)
        t.start()
        return t, got

    def test_capture_shows_the_portals_screen_under_our_selection(self):
        # No pointer reaches a headless compositor's clients: the selection
        # itself is tried on X11; here what the overlay shows, and its end.
        s = self.session()
        base = s.create("TulkaBase.BaseService")

        def look_and_close():
            shown = self.screen()
            self.sway.swaymsg("[app_id=tulka]", "kill")
            return shown

        t, got = self.robot(lambda: any(full == 1 for _, full, _ in self.windows()), look_and_close)
        self.assertEqual(s.call(base, "GetCaptureImage", 1), "")
        t.join()
        (width, height), rows = got["result"]
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        # The whole screen, faded over the face colour, pixel for pixel.
        for x, y in [(5, 5), (395, 295), (405, 5), (5, 305), (795, 595), (200, 450)]:
            expected = tuple((c * 100 + 0xF0 * 155 + 127) // 255 for c in quadrant(x, y))
            self.assertTrue(near(rows[y][x], expected, 6), "%s at %d,%d, not %s" % (rows[y][x], x, y, expected))
        self.assertEqual(s.close(), 0)

    def test_the_report_preview_shows_and_ends(self):
        pdfs = tempfile.mkdtemp(dir=self.tmp.name)
        env = dict(self.sway.env, TULKA_REGISTRY_DIR=tempfile.mkdtemp(dir=self.tmp.name), TULKA_PDF_DIR=pdfs,
                   TULKA_HEADLESS="0")
        preview = subprocess.Popen([TULKA, "print", os.path.join(SOURCE, "examples", "sales-report.json"),
                                    "--preview"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        shown = {}

        def drawn():
            # A white page on the screen (it may take a while under the sanitizers).
            if preview.poll() is not None:
                return True
            if not self.windows():
                return False
            shown["screen"] = self.screen()
            return (255, 255, 255) in {p for row in shown["screen"][1][::10] for p in row[::10]}

        def close():
            windows = self.windows()
            self.sway.swaymsg("[app_id=tulka]", "kill")
            return shown.get("screen"), windows

        t, got = self.robot(drawn, close)
        out, err = preview.communicate(timeout=60)
        t.join()
        self.assertEqual(preview.returncode, 0, err.decode(errors="replace"))
        screen, windows = got["result"]
        self.assertTrue(windows and screen, "no window of ours was shown")
        (width, height), rows = screen
        # A white page over the window's grey: the report is drawn, not just a frame.
        colours = {rows[y][x] for y in range(0, height, 10) for x in range(0, width, 10)}
        self.assertIn((255, 255, 255), colours)
        self.assertGreater(len(colours), 8)

    def test_without_a_portal_capture_says_what_is_missing(self):
        bus = BareBus(self.tmp.name)
        self.addCleanup(bus.stop)
        for name, address, why in [("a bus without the portal", bus.address, "但它没有运行"),
                                   ("no session bus", bus.address + "-none", "但没有会话总线")]:
            env = dict(self.sway.env, DBUS_SESSION_BUS_ADDRESS=address)
            s = Session(tempfile.mkdtemp(dir=self.tmp.name), env=env, headless=False)
            base = s.create("TulkaBase.BaseService")
            reply = s.request("invoke", object=base, member="GetCaptureImage", kind="call", args=[1])
            self.assertIn("截屏需要桌面门户服务（xdg-desktop-portal）", reply["error"]["message"], name)
            self.assertIn(why, reply["error"]["message"], name)
            self.assertEqual(self.windows(), [], name)  # nothing shown first
            self.assertEqual(s.close(), 0)

    def test_serve_says_which_ways_it_takes(self):
        env = dict(self.sway.env, TULKA_REGISTRY_DIR=tempfile.mkdtemp(dir=self.tmp.name), TULKA_HEADLESS="1")
        serve = subprocess.Popen([TULKA, "serve", "--port", "0"], env=env, stdout=subprocess.PIPE, text=True)
        try:
            lines = [serve.stdout.readline(), serve.stdout.readline()]
        finally:
            serve.terminate()
            serve.communicate(timeout=30)
        desktop = [line for line in lines if "desktop:" in line]
        self.assertTrue(desktop, lines)
        self.assertIn("Wayland (WAYLAND_DISPLAY=wayland-", desktop[0])
        self.assertIn("capture through the desktop portal; no hot keys (需要桌面门户服务（xdg-desktop-portal）提供"
                      "org.freedesktop.portal.GlobalShortcuts", desktop[0])

    def test_hot_keys_are_refused_with_the_reason(self):
        s = self.session()
        base = s.create("TulkaBase.BaseService")
        self.assertIs(s.call(base, "RegisterHotKey", 4243, 2, ord("Q"), None), False)
        self.assertEqual(s.close(), 0)
        logs = glob.glob(os.path.join(DIST, "[dD]ata", "tulka.elf"))
        with open(logs[0], "rb") as f:
            text = f.read().decode("gbk", "replace")
        self.assertIn("注册热键4243失败：此桌面不提供全局热键：热键需要桌面门户服务（xdg-desktop-portal）提供"
                      "org.freedesktop.portal.GlobalShortcuts，但它没有", text)


class PortalKeysTest(unittest.TestCase):
    """Hot keys of a Wayland session through the GlobalShortcuts portal, with
    a portal of the test's own (no desktop that binds them runs headless
    here); the compositor plays no part in it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.bus = BareBus(self.tmp.name)
        self.addCleanup(self.bus.stop)
        self.registry = os.path.join(self.tmp.name, "registry")
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        self.env.update(WAYLAND_DISPLAY="wayland-none", XDG_SESSION_TYPE="wayland",
                        DBUS_SESSION_BUS_ADDRESS=self.bus.address, TULKA_REGISTRY_DIR=self.registry)
        self.assertEqual(subprocess.run([TULKA, "register", PROBE], env=self.env, capture_output=True).returncode, 0)

    def portal(self, answer=0):
        """The portal on the test's bus until the test ends, or until stop_portal."""
        self.portal_proc = subprocess.Popen([PORTAL], env=dict(self.env, TULKA_TEST_PORTAL_ANSWER=str(answer)),
                                            stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_portal)
        self.assertEqual(self.portal_proc.stdout.readline(), "ready\n")

    def stop_portal(self):
        if self.portal_proc.poll() is None:
            self.portal_proc.terminate()
            self.portal_proc.wait(timeout=10)
        self.portal_proc.stdout.close()

    def test_keys_are_bound_and_reach_the_script_object(self):
        self.portal()
        s = Session(self.registry, env=self.env)
        self.addCleanup(s.close)
        base = s.create("TulkaBase.BaseService")
        rs = s.request("invoke", object=base, member="ReportService", kind="get")["result"]["object"]
        probe = s.create("TulkaProbe.Probe")
        self.assertIs(s.call(base, "RegisterHotKey", 7, MOD_CONTROL | MOD_ALT, ord("K"), {"object": probe}), True)
        self.assertIs(s.call(base, "RegisterHotKey", 8, MOD_SHIFT | MOD_ALT, 0x70, {"object": probe}), True)
        bound = dict(k.split("=") for k in self.bound().split(" ", 1)[1].split(";"))
        # With the capture key of the library (Control+Alt+T), bound anew as one set.
        self.assertEqual(sorted(bound.values()), ["ALT+SHIFT+F1", "CTRL+ALT+k", "CTRL+ALT+t"])
        self.assertIs(s.call(base, "RegisterHotKey", 9, MOD_CONTROL | MOD_ALT, ord("K"), {"object": probe}), False)
        keys = {trigger: id for id, trigger in bound.items()}
        for trigger, calls in [("ALT+SHIFT+F1", "8"), ("CTRL+ALT+k", "8,7"), ("ALT+SHIFT+F1", "8,7,8")]:
            self.press(keys[trigger])
            deadline = time.time() + 5
            while time.time() < deadline:
                s.call(rs, "ProcessMessages")
                got = s.request("invoke", object=probe, member="Calls", kind="get")["result"]
                if got == calls:
                    break
                time.sleep(0.05)
            self.assertEqual(got, calls, trigger)

    def test_a_declined_or_refused_binding_returns_false_and_says_why(self):
        for answer, why in [(1, "用户没有同意这些热键"), (2, "桌面门户服务拒绝了这些热键")]:
            with self.subTest(answer=answer):
                self.portal(answer)
                s = Session(self.registry, env=self.env)
                base = s.create("TulkaBase.BaseService")
                self.assertIs(s.call(base, "RegisterHotKey", 4244 + answer, MOD_CONTROL, ord("Q"), None), False)
                self.assertEqual(s.close(), 0)
                with open(glob.glob(os.path.join(DIST, "[dD]ata", "tulka.elf"))[0], "rb") as f:
                    text = f.read().decode("gbk", "replace")
                self.assertIn("注册热键%d失败：此桌面不提供全局热键：%s" % (4244 + answer, why), text)
                self.stop_portal()

    def bound(self):
        return subprocess.run(["gdbus", "call", "--address", self.bus.address, "--dest",
                               "org.freedesktop.portal.Desktop", "--object-path", "/org/freedesktop/portal/desktop",
                               "--method", "org.tulka.test.Portal.Bound"], capture_output=True, text=True,
                              check=True, timeout=10).stdout.strip()[2:-3]

    def press(self, shortcut):
        subprocess.run(["gdbus", "call", "--address", self.bus.address, "--dest", "org.freedesktop.portal.Desktop",
                        "--object-path", "/org/freedesktop/portal/desktop", "--method",
                        "org.tulka.test.Portal.Press", shortcut], capture_output=True, check=True, timeout=10)


if __name__ == "__main__":
    unittest.main()
