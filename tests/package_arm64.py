"""The arm64 package of `tools/package --arch arm64`, smoke-tested under
qemu-user with the arm64 libraries of the cross build's root: `tulka typelib`,
the sales report printed to a PDF, and a receipt to a pseudo-terminal."""
import json
import os
import pty
import select
import subprocess
import tempfile
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TULKA_SOURCE_DIR") or os.path.join(HERE, "..")
ARM64_ROOT = os.path.join(SOURCE, "build", "arm64-root")


class Arm64PackageTest(unittest.TestCase):
    def test_the_arm64_package_under_qemu(self):
        with tempfile.TemporaryDirectory() as tmp:
            made = subprocess.run([os.path.join(SOURCE, "tools", "package"), "--arch", "arm64", tmp],
                                  capture_output=True, text=True, timeout=3600)
            self.assertEqual(made.returncode, 0, made.stderr)
            deb = made.stdout.strip().splitlines()[-1]
            self.assertEqual(subprocess.run(["dpkg-deb", "-f", deb, "Architecture"], capture_output=True,
                                            text=True).stdout.strip(), "arm64")
            root = os.path.join(tmp, "unpacked")
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            tulka = os.path.join(root, "usr/lib/tulka/tulka")
            self.assertIn("ARM aarch64", subprocess.run(["file", "-L", tulka], capture_output=True, text=True).stdout)
            env = dict(os.environ, TULKA_REGISTRY_DIR=os.path.join(tmp, "registry"), TULKA_HEADLESS="1",
                       TULKA_PDF_DIR=os.path.join(tmp, "pdf"), CUPS_SERVER=os.path.join(tmp, "no-cupsd.sock"),
                       TULKA_POS_SETTINGS_DIR=tmp, HOME=tmp)
            run = ["qemu-aarch64", "-L", ARM64_ROOT, tulka]

            typelib = subprocess.run(run + ["typelib"], capture_output=True, text=True, env=env, timeout=300)
            self.assertIn("class TulkaBase.ReportService", typelib.stdout, typelib.stderr)

            pdf = os.path.join(tmp, "day.pdf")
            printed = subprocess.run(run + ["print", os.path.join(SOURCE, "examples", "sales-report.json"),
                                            "--printer", "Tulka PDF", "--out", pdf],
                                     capture_output=True, text=True, env=env, timeout=600)
            self.assertEqual(printed.returncode, 0, printed.stderr)
            info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
            self.assertRegex(info, r"Pages:\s+[1-9]")

            master, slave = pty.openpty()
            tty.setraw(slave)
            with open(os.path.join(tmp, "TicketPrint.ini"), "w") as f:
                f.write("[Printer]\nPort=serial:%s?baud=9600\nPaper=58\n" % os.ttyname(slave))
            calls = [("create", {"progid": "TulkaBase.PosService"}),
                     ("invoke", {"object": 1, "member": "BillPrintService", "kind": "get"}),
                     ("invoke", {"object": 2, "member": "TestPrint", "args": []})]
            lines = "".join(json.dumps({"jsonrpc": "2.0", "id": n, "method": m, "params": p}) + "\n"
                            for n, (m, p) in enumerate(calls))
            session = subprocess.run(run + ["stdio"], input=lines, capture_output=True, text=True, env=env,
                                     timeout=300)
            replies = [json.loads(line) for line in session.stdout.splitlines()]
            self.assertEqual([("result" in r) for r in replies], [True] * 3, (replies, session.stderr))
            received, end = b"", time.monotonic() + 5
            while time.monotonic() < end and select.select([master], [], [], 0.5)[0]:
                received += os.read(master, 65536)
            os.close(master)
            os.close(slave)
            self.assertTrue(received.startswith(b"\x1b@"), received[:20])  # ESC @ begins a receipt
            self.assertIn("打印测试".encode("gbk"), received)


if __name__ == "__main__":
    unittest.main()
