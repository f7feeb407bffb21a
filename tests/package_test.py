"""tools/package: the Debian package a shop installs builds, lintian finds no
error in it, and what it unpacks runs."""
import json
import os
import subprocess
import tempfile
import unittest

from tulkarpc import Session

SOURCE = os.environ.get("TULKA_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..")


class PackageTest(unittest.TestCase):
    def test_package_builds_clean_and_runs_unpacked(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = subprocess.run([os.path.join(SOURCE, "tools", "package"), tmp], capture_output=True, text=True,
                                 timeout=240)
            self.assertEqual(out.returncode, 0, out.stderr)
            deb = out.stdout.strip()
            lint = subprocess.run(["lintian", "--tag-display-limit", "0", deb], capture_output=True, text=True,
                                  timeout=240)
            complaints = [line for line in lint.stdout.splitlines() if line[:2] in ("E:", "W:")]
            self.assertEqual(complaints, [], lint.stdout)
            listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
            for path in ["./usr/lib/tulka/tulka", "./usr/lib/tulka/TulkaBase.so", "./usr/lib/tulka/libtulka-platform.so",
                         "./usr/lib/tulka/fonts/tulka-fonts.conf", "./usr/share/tulka/js/tulka.js",
                         "./usr/share/tulka/js/tulka-legacy.js", "./usr/share/tulka/js/tulka-classes.d.ts",
                         "./usr/share/tulka/demo/pos.html", "./usr/lib/systemd/user/tulka.service",
                         "./etc/xdg/autostart/tulka.desktop", "./usr/bin/tulka -> ../lib/tulka/tulka",
                         "./usr/lib/tulka/tulka-autostart", "./usr/share/man/man1/tulka.1.gz",
                         "./usr/share/doc/tulka/README.Debian"]:
                self.assertIn(path, listing)
            self.assertNotIn("/Data", listing)  # what tests left in the build folder
            control = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True).stdout
            self.assertIn("libsoup-3.0-0", control)
            root = os.path.join(tmp, "root")
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            with open(os.path.join(root, "usr/lib/systemd/user/tulka.service")) as f:
                unit = f.read()
            self.assertIn("ExecStart=/usr/lib/tulka/tulka serve", unit)
            # Every setting of the unit is one systemd knows and can parse (a
            # copy that runs the unpacked program: verify wants it there).
            copy = os.path.join(tmp, "tulka.service")
            with open(copy, "w") as f:
                f.write(unit.replace("/usr/lib/tulka/tulka", os.path.join(root, "usr/lib/tulka/tulka")))
            verify = subprocess.run(["systemd-analyze", "verify", "--man=no", copy], capture_output=True, text=True,
                                    timeout=60, env=dict(os.environ, XDG_RUNTIME_DIR=tmp))
            self.assertEqual((verify.returncode, verify.stderr), (0, ""))
            env = dict(os.environ, TULKA_REGISTRY_DIR=os.path.join(tmp, "registry"), TULKA_HEADLESS="1")
            typelib = subprocess.run([os.path.join(root, "usr/bin/tulka"), "typelib"], capture_output=True, text=True,
                                     env=env, timeout=60)
            self.assertIn("class TulkaBase.ReportService", typelib.stdout, typelib.stderr)
            self.assertIn(os.path.join(root, "usr/lib/tulka/TulkaBase.so"), typelib.stdout)
            self.check_a_user_writes_into_their_own_folder(tmp, os.path.join(root, "usr/bin/tulka"))
            self.check_the_installed_engine_loads(tmp, os.path.join(root, "usr/bin/tulka"))

    def check_the_installed_engine_loads(self, tmp, tulka):
        # The package strips the engine: its checksum file is the one of the file installed.
        doc = os.path.join(tmp, "doc.json")
        with open(doc, "w", encoding="utf-8") as f:
            json.dump({"reportName": "装好了", "masterFields": [], "gridList": []}, f, ensure_ascii=False)
        env = dict(os.environ, TULKA_REGISTRY_DIR=os.path.join(tmp, "registry-print"), TULKA_HEADLESS="1",
                   TULKA_PDF_DIR=os.path.join(tmp, "pdf"), HOME=os.path.join(tmp, "print-home"))
        env.pop("CUPS_SERVER", None)
        run = subprocess.run([tulka, "print", doc], capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.stdout.strip().endswith(".pdf"), run.stdout)

    def check_a_user_writes_into_their_own_folder(self, tmp, tulka):
        # The installed folder belongs to root; a shop's user writes the data
        # folder (ini files, dataset files, the log) into their own.
        nobody = 65534
        os.chmod(tmp, 0o755)
        home = os.path.join(tmp, "home")
        os.mkdir(home)
        os.chown(home, nobody, nobody)
        env = {k: v for k, v in os.environ.items() if k not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME")}
        env["HOME"] = home
        s = Session(os.path.join(home, "registry"), tulka=tulka, env=env, cwd=home, user=nobody)
        ini = s.request("create", progid="TulkaBase.IniFileService")["result"]["object"]
        s.call(ini, "Open", "pos.ini")
        s.call(ini, "WriteString", "Till", "Name", "前台一号")
        self.assertEqual(s.call(ini, "ReadString", "Till", "Name", ""), "前台一号")
        self.assertEqual(s.close(), 0)
        with open(os.path.join(home, ".local/share/tulka/Data/pos.ini"), "rb") as f:
            self.assertIn("Name=前台一号".encode("gbk"), f.read())


if __name__ == "__main__":
    unittest.main()
