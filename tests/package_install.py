"""The installation test of tools/package: a clean Debian root (mmdebstrap,
from the sources this machine uses; built once and reused), the package
installed there with its dependencies, and as an ordinary user of that root:
`tulka serve` started, the sales report printed from a page in Chromium that
the administrator's policy allows (no question), nothing written under /usr or
/etc; then an upgrade to a rebuilt package of a higher version, removal and
purge, each keeping the user's files.

Chromium is the machine's own, run as the root's user (same uid: the bridge
serves no other user's programs) against the server inside the root, which
shares the machine's loopback; installing Chromium into the root would cost
more than the rest of the test together."""
import glob
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TULKA_SOURCE_DIR") or os.path.join(HERE, "..")
CACHE = os.environ.get("TULKA_TEST_BIN_DIR") or os.path.join(SOURCE, "build", "tests")
ROOT_TAR = os.path.join(CACHE, "debian-bookworm-apt.tar")
ROOT_TAR_DAYS = 7  # an older root is built afresh: its package lists age
USER, UID = "anna", 1000
ORIGIN_PORT_FILE = "10-shop.reg"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def apt_sources():
    files = [f for f in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.sources")) +
             sorted(glob.glob("/etc/apt/sources.list.d/*.list")) if os.path.isfile(f) and os.path.getsize(f)]
    if not files:
        raise AssertionError("this machine names no apt sources to build the clean root from")
    return files


def clean_root_tar():
    """The clean root as a tar, built when missing or old."""
    if os.path.exists(ROOT_TAR) and time.time() - os.path.getmtime(ROOT_TAR) < ROOT_TAR_DAYS * 86400:
        return ROOT_TAR
    if not shutil.which("mmdebstrap"):
        raise AssertionError("mmdebstrap is missing (tools/setup installs it)")
    os.makedirs(CACHE, exist_ok=True)
    # mmdebstrap writes a tar only to a name that ends in .tar.
    partial = ROOT_TAR[:-len(".tar")] + ".partial.tar"
    subprocess.run(["mmdebstrap", "--quiet", "--variant=apt", "bookworm", partial, *apt_sources()], check=True,
                   timeout=600)
    os.rename(partial, ROOT_TAR)
    return ROOT_TAR


class Root:
    """An extracted root; every command runs in a mount namespace of its own
    with /proc and /dev, so nothing stays mounted when it ends."""

    def __init__(self, folder):
        self.dir = folder
        subprocess.run(["tar", "-C", folder, "-xf", clean_root_tar()], check=True, timeout=300)
        shutil.copy("/etc/resolv.conf", os.path.join(folder, "etc/resolv.conf"))

    def path(self, inside):
        return os.path.join(self.dir, inside.lstrip("/"))

    def command(self, *argv, user=False, env=None):
        inner = list(argv)
        if user:
            environ = {"HOME": "/home/" + USER, "USER": USER, "PATH": "/usr/bin:/bin",
                       "XDG_RUNTIME_DIR": "/run/user/%d" % UID, "TULKA_HEADLESS": "1",
                       "CUPS_SERVER": "/run/no-cupsd.sock", **(env or {})}
            inner = ["setpriv", "--reuid=%d" % UID, "--regid=%d" % UID, "--init-groups", "env", "-i",
                     *["%s=%s" % kv for kv in environ.items()], *inner]
        script = 'mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" && cd "$0" && exec chroot "$0" "$@"'
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, self.dir, *inner]

    def run(self, *argv, user=False, env=None, timeout=300, check=True):
        out = subprocess.run(self.command(*argv, user=user, env=env), capture_output=True, text=True,
                             timeout=timeout)
        if check and out.returncode != 0:
            raise AssertionError("%s: exit %d\n%s\n%s" % (" ".join(argv), out.returncode, out.stdout, out.stderr))
        return out

    def apt(self, *args):
        return self.run("env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-y", "-q", "--no-install-recommends",
                        *args, timeout=600)


PAGE = """<!doctype html><meta charset="utf-8"><title>till</title>
<script src="http://127.0.0.1:%(bridge)d/tulka.classic.js"></script>
<script>
(async () => {
  let result;
  try {
    const tulka = await Tulka.connect({ url: "ws://127.0.0.1:%(bridge)d/" });
    const data = await (await fetch("/sales-report.json")).text();
    const host = await tulka.create("TulkaHost.ReportHost");
    const loaded = await host.LoadDataFromTulka3(data, 3);
    await host.PrintWithoutDialog();
    result = "printed " + loaded;
  } catch (e) {
    result = "failed: " + (e.description || e.message || e);
  }
  await fetch("/result", { method: "POST", body: result });
})();
</script>"""


class Till(http.server.ThreadingHTTPServer):
    """The shop's web server: the page and its report data, and where the page says how it went."""

    def __init__(self, bridge):
        self.page = (PAGE % {"bridge": bridge}).encode()
        with open(os.path.join(SOURCE, "examples", "sales-report.json"), "rb") as f:
            self.report = f.read()
        self.result = None
        self.done = threading.Event()
        super().__init__(("127.0.0.1", 0), TillHandler)


class TillHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = self.server.page if self.path == "/" else self.server.report
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8" if self.path == "/" else "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.server.result = self.rfile.read(int(self.headers["Content-Length"])).decode()
        self.send_response(204)
        self.end_headers()
        self.server.done.set()

    def log_message(self, *args):
        pass


class InstallationTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        os.chmod(self.tmp.name, 0o755)
        self.started = time.monotonic()

    def tearDown(self):
        self.tmp.cleanup()
        print("installation test: %.0f s" % (time.monotonic() - self.started), file=sys.stderr)

    def package(self, version=None):
        out = os.path.join(self.tmp.name, version or "first")
        os.mkdir(out)
        args = [os.path.join(SOURCE, "tools", "package")] + (["--version", version] if version else []) + [out]
        made = subprocess.run(args, capture_output=True, text=True, timeout=300)
        self.assertEqual(made.returncode, 0, made.stderr)
        return made.stdout.strip()

    def test_install_use_upgrade_remove_purge(self):
        first = self.package()
        version = subprocess.run(["dpkg-deb", "-f", first, "Version"], capture_output=True, text=True).stdout.strip()
        second = self.package(version + ".1")
        folder = os.path.join(self.tmp.name, "root")
        os.mkdir(folder)
        root = Root(folder)
        for deb in (first, second):
            shutil.copy(deb, root.path("/tmp"))
        home = "/home/" + USER

        # Installed with its dependencies from the root's own sources.
        root.apt("update")
        root.apt("install", "/tmp/" + os.path.basename(first))
        self.assertTrue(os.path.islink(root.path("/etc/systemd/user/graphical-session.target.wants/tulka.service")))
        root.run("useradd", "--create-home", "--uid", str(UID), USER)
        root.run("install", "-d", "-o", USER, "-g", USER, "-m", "0700", "/run/user/%d" % UID)

        # The administrator's policy: the till's page, and the port.
        bridge = free_port()
        till = Till(bridge)
        self.addCleanup(till.server_close)
        threading.Thread(target=till.serve_forever, daemon=True).start()
        page = "http://127.0.0.1:%d" % till.server_address[1]
        os.makedirs(root.path("/etc/tulka"))
        with open(root.path("/etc/tulka/" + ORIGIN_PORT_FILE), "w") as f:
            f.write("[Software\\Wendo\\Tulka\\Bridge\\Origins]\n\"%s\"=dword:1\n"
                    "[Software\\Wendo\\Tulka\\Bridge]\n\"Port\"=dword:%08x\n" % (page, bridge))
        time.sleep(0.05)
        root.run("touch", "/tmp/before-the-user")

        # The user's day: the server, a page printing the report, an ini file.
        server = subprocess.Popen(root.command("tulka", "serve", user=True), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            self.assertEqual(server.stdout.readline(), "tulka serve: listening on ws://127.0.0.1:%d/\n" % bridge,
                             server.stderr.read() if server.poll() is not None else "")
            self.print_from_chromium(page, till)
        finally:
            server.terminate()
            server.wait(timeout=30)
            server.stdout.close()
            till.shutdown()
        self.assertEqual(server.returncode, 0, server.stderr.read())
        server.stderr.close()
        pdfs = glob.glob(root.path(home + "/Documents/Tulka/*.pdf"))
        self.assertEqual(len(pdfs), 1, pdfs)
        info = subprocess.run(["pdfinfo", pdfs[0]], capture_output=True, text=True).stdout
        self.assertRegex(info, r"Pages:\s+[1-9]")
        self.stdio(root, ["Open", "pos.ini"], ["WriteString", "Till", "Name", "前台一号"])
        listed = root.run("tulka", "origins", "list", user=True).stdout
        self.assertIn("allowed %s (/etc/tulka/%s)" % (page, ORIGIN_PORT_FILE), listed)
        # Root runs the installed copy without writing into it either.
        paths = root.run("tulka", "paths").stdout
        self.assertIn("data      /root/.local/share/tulka/Data/", paths)
        written = root.run("find", "/usr", "/etc", "-newer", "/tmp/before-the-user", "-o", "-cnewer",
                           "/tmp/before-the-user").stdout.split()
        self.assertEqual(written, [])
        self.check_the_autostart_entry(root, bridge)
        mine = [home + "/.local/share/tulka/Data/pos.ini", home + "/.config/tulka/HKEY_CURRENT_USER.reg",
                home + "/Documents/Tulka/" + os.path.basename(pdfs[0])]
        kept = {p: self.read(root.path(p)) for p in mine}

        # The upgrade keeps the user's files and they still work.
        root.apt("install", "/tmp/" + os.path.basename(second))
        self.assertIn(version + ".1", root.run("dpkg-query", "-W", "tulka").stdout)
        self.assertEqual(self.stdio(root, ["Open", "pos.ini"], ["ReadString", "Till", "Name", ""])[1], "前台一号")
        for stage in ("remove", "purge"):
            root.apt(stage, "tulka")
            for p, content in kept.items():
                self.assertEqual(self.read(root.path(p)), content, (stage, p))
        self.assertFalse(os.path.exists(root.path("/usr/lib/tulka")))
        self.assertFalse(os.path.exists(root.path("/etc/xdg/autostart/tulka.desktop")))
        self.assertEqual(glob.glob(root.path("/etc/systemd/user/**/tulka*"), recursive=True), [])
        self.assertTrue(os.path.exists(root.path("/etc/tulka/" + ORIGIN_PORT_FILE)))  # the administrator's

    def check_the_autostart_entry(self, root, bridge):
        """The autostart entry's command starts the unit where a systemd user
        manager runs (a stand-in systemctl records what it is asked) and
        serves by itself only where none does."""
        with open(root.path("/usr/local/bin/systemctl"), "w") as f:
            f.write('#!/bin/sh\necho "$*" >> /tmp/systemctl.log\n'
                    '[ "$3" = is-enabled ] && exit "$(cat /tmp/enabled)"\nexit 0\n')
        os.chmod(root.path("/usr/local/bin/systemctl"), 0o755)
        manager = root.path("/run/user/%d/systemd/private" % UID)
        os.makedirs(os.path.dirname(manager))
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(manager)
            for enabled, asked in [("0", ["--user --quiet is-enabled tulka.service",
                                          "--user import-environment DISPLAY XAUTHORITY WAYLAND_DISPLAY",
                                          "--user start tulka.service"]),
                                   ("1", ["--user --quiet is-enabled tulka.service"])]:
                with self.subTest(enabled=enabled):
                    with open(root.path("/tmp/enabled"), "w") as f:
                        f.write(enabled)
                    if os.path.exists(root.path("/tmp/systemctl.log")):
                        os.remove(root.path("/tmp/systemctl.log"))
                    out = root.run("/usr/lib/tulka/tulka-autostart", user=True, env={"PATH": "/usr/local/bin:/usr/bin:/bin"})
                    self.assertEqual(out.returncode, 0, out.stderr)
                    with open(root.path("/tmp/systemctl.log")) as f:
                        self.assertEqual(f.read().splitlines(), asked)
        os.remove(manager)
        # No manager: the entry serves.
        server = subprocess.Popen(root.command("/usr/lib/tulka/tulka-autostart", user=True), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        try:
            self.assertEqual(server.stdout.readline(), "tulka serve: listening on ws://127.0.0.1:%d/\n" % bridge)
        finally:
            server.terminate()
            server.wait(timeout=30)
            server.stdout.close()
        os.remove(root.path("/usr/local/bin/systemctl"))

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def print_from_chromium(self, page, till):
        profile = os.path.join(self.tmp.name, "chromium")
        os.mkdir(profile)
        os.chown(profile, UID, UID)
        env = {"HOME": profile, "PATH": os.environ["PATH"]}
        chromium = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                     "--user-data-dir=" + profile, page], env=env, user=UID, group=UID,
                                    extra_groups=[], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            self.assertTrue(till.done.wait(120), "the page said nothing in 120 s")
        finally:
            chromium.kill()
            chromium.wait()
            chromium.stderr.close()
        self.assertEqual(till.result, "printed 0")

    def stdio(self, root, *calls):
        """Creates an IniFileService through `tulka stdio` as the user and makes the calls; their results."""
        lines = [{"jsonrpc": "2.0", "id": 0, "method": "create", "params": {"progid": "TulkaBase.IniFileService"}}]
        for n, (member, *args) in enumerate(calls, 1):
            lines.append({"jsonrpc": "2.0", "id": n, "method": "invoke",
                          "params": {"object": 1, "member": member, "args": args}})
        out = subprocess.run(root.command("tulka", "stdio", user=True), capture_output=True, text=True, timeout=60,
                             input="".join(json.dumps(m, ensure_ascii=False) + "\n" for m in lines))
        replies = [json.loads(line) for line in out.stdout.splitlines()]
        self.assertEqual(len(replies), len(lines), out.stderr)
        for r in replies:
            self.assertIn("result", r, r)
        return [r["result"] for r in replies[1:]]


if __name__ == "__main__":
    unittest.main()
