"""The container's stdio transport: the ini file service from end to end, and
bad input that must not stop the container."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from tulkarpc import DIST, E_UNEXPECTED, TULKA, Session  # noqa: E402


class StdioTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        # Ini files of the test are module settings of its own.
        self.settings = os.path.realpath(self.tmp.name)
        self.s = Session(os.path.join(self.tmp.name, "registry"),
                         env=dict(os.environ, TULKA_POS_SETTINGS_DIR=self.settings))

    def tearDown(self):
        self.assertEqual(self.s.close(), 0)
        self.tmp.cleanup()

    def create_ini(self):
        reply = self.s.request("create", progid="TulkaBase.IniFileService")
        self.assertIn("result", reply, reply)
        return reply["result"]["object"]

    def test_ini_service_end_to_end(self):
        ini = self.create_ini()
        name = "stdio_%d.ini" % os.getpid()
        self.s.call(ini, "Open", name)
        self.s.call(ini, "WriteString", "收银", "标题", "欢迎光临")
        self.s.call(ini, "WriteInteger", "收银", "台号", 7)
        self.s.call(ini, "WriteBool", "收银", "开钱箱", True)
        self.s.call(ini, "WriteFloat", "收银", "折扣", 0.95)
        self.assertEqual(self.s.call(ini, "ReadString", "收银", "标题", ""), "欢迎光临")
        self.assertEqual(self.s.call(ini, "ReadInteger", "收银", "台号", 0), 7)
        self.assertIs(self.s.call(ini, "ReadBool", "收银", "开钱箱", False), True)
        self.assertEqual(self.s.call(ini, "ReadFloat", "收银", "折扣", 0), 0.95)
        self.s.call(ini, "Close")
        # The bare name landed in the data folder beside TulkaBase.so, in the code page
        # ("Data", or the log's "data" when that came first: one folder).
        folder = [d for d in os.listdir(DIST) if d.lower() == "data" and os.path.isdir(os.path.join(DIST, d))]
        self.assertEqual(len(folder), 1, os.listdir(DIST))
        path = os.path.join(DIST, folder[0], name)
        with open(path, "rb") as f:
            content = f.read()
        os.remove(path)
        self.assertIn("标题=欢迎光临".encode("gbk"), content)
        self.assertIn(b"\r\n", content)

    def test_hex_integers_and_error_texts(self):
        ini = self.create_ini()
        path = os.path.join(self.settings, "hex.ini")
        with open(path, "w") as f:
            f.write("[S]\nmask=0x1F\nword=abc\n")
        self.s.call(ini, "Open", path)
        self.assertEqual(self.s.call(ini, "ReadInteger", "s", "MASK", 0), 31)
        self.assertEqual(self.s.call(ini, "ReadInteger", "S", "word", -5), -5)
        with self.assertRaises(RuntimeError) as e:
            self.s.call(ini, "Open", path)
        self.assertEqual(e.exception.args, ("Ini文件已被打开", E_UNEXPECTED))
        self.s.call(ini, "Close")
        for member, args in [("ReadString", ["S", "k", ""]), ("WriteString", ["S", "k", "v"])]:
            with self.assertRaises(RuntimeError) as e:
                self.s.call(ini, member, *args)
            self.assertEqual(e.exception.args, ("ini文件没有打开！", E_UNEXPECTED))
        missing = "no_%d" % os.getpid()
        self.s.call(ini, "Open", missing + "\\dir.ini")
        with self.assertRaises(RuntimeError) as e:
            self.s.call(ini, "WriteString", "S", "k", "v")
        data = [d for d in os.listdir(DIST) if d.lower() == "data" and os.path.isdir(os.path.join(DIST, d))]
        self.assertEqual(e.exception.args[0], "Unable to write to " + os.path.join(
            os.path.realpath(os.path.join(DIST, data[0])), missing, "dir.ini"))
        # Open returns its output parameter as the result: what the caller passed, else false.
        self.s.call(ini, "Close")
        self.assertIs(self.s.call(ini, "Open", path, True), True)

    def test_bad_input_keeps_serving(self):
        cases = [
            ("not json", -32700),
            ('{"jsonrpc":"2.0","id":1}', -32600),
            ('{"jsonrpc":"2.0","id":2,"method":"nope","params":{}}', -32601),
            ('{"jsonrpc":"2.0","id":3,"method":"create","params":{"progid":"TulkaBase.Nothing"}}', -2147221005),
            ('{"jsonrpc":"2.0","id":4,"method":"create","params":{"clsid":"{00000000-0000-0000-0000-000000000001}"}}', -2147221164),
            ('{"jsonrpc":"2.0","id":5,"method":"invoke","params":{"object":99,"member":"Open"}}', -32602),
            ('{"jsonrpc":"2.0","id":6,"method":"create","params":[]}', -32602),
        ]
        for line, code in cases:
            reply = self.s.raw(line)
            self.assertEqual(reply["error"]["code"], code, line)
        ini = self.create_ini()
        for args, code in [([], -2147352562), (["a", "b", "c"], -2147352562)]:
            reply = self.s.request("invoke", object=ini, member="Open", args=args)
            self.assertEqual(reply["error"]["code"], code)
        reply = self.s.request("invoke", object=ini, member="NoSuchMember", args=[])
        self.assertEqual(reply["error"]["code"], -2147352570)
        reply = self.s.request("invoke", object=ini, member="ReadInteger", args=["S", "k", "x"])
        self.assertEqual(reply["error"]["code"], -2147352571)
        self.assertIn("Argument 3 (defaultValue)", reply["error"]["message"])
        self.assertEqual(self.s.request("release", object=ini)["result"], True)
        self.assertEqual(self.s.request("release", object=ini)["error"]["code"], -32602)

    def test_pipelined_requests_run_in_the_order_sent(self):
        # All of a document's calls sent before any answer is read. The first
        # opens the printer, whose progress window runs the main loop: the
        # requests after it wait their turn instead of running inside it.
        pdf_dir = os.path.join(self.tmp.name, "pdf")
        calls = [("SetPrinterPaper", [0, 8]), ("BeginDoc", [0])]
        for page in range(20):
            calls.append(("BeginPage", [0]))
            for k in range(50):
                calls += [("MoveTo", [0, 100, 100 + 10 * k]), ("LineTo", [0, 2000, 100 + 10 * k])]
            calls.append(("EndPage", [0]))
        calls.append(("EndDoc", [0]))
        lines = [json.dumps({"jsonrpc": "2.0", "id": 1, "method": "create", "params": {"progid": "TulkaBase.ReportService"}})]
        lines += [json.dumps({"jsonrpc": "2.0", "id": i, "method": "invoke",
                              "params": {"object": 1, "member": member, "args": args}})
                  for i, (member, args) in enumerate(calls, 2)]
        env = dict(os.environ, TULKA_REGISTRY_DIR=os.path.join(self.tmp.name, "registry"), TULKA_HEADLESS="1",
                   TULKA_PDF_DIR=pdf_dir, CUPS_SERVER=os.path.join(self.tmp.name, "none.sock"))
        env.pop("TULKA_PDF_PRINTER", None)
        out = subprocess.run([TULKA, "stdio"], input="\n".join(lines) + "\n", capture_output=True, text=True,
                             env=env, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr[-2000:])
        replies = [json.loads(line) for line in out.stdout.splitlines()]
        self.assertEqual([r["id"] for r in replies], list(range(1, len(lines) + 1)))
        self.assertEqual([r for r in replies if "error" in r], [])
        made = os.listdir(pdf_dir)
        self.assertEqual(len(made), 1, made)
        info = subprocess.run(["pdfinfo", os.path.join(pdf_dir, made[0])], capture_output=True, text=True, check=True)
        self.assertIn("Pages:           20", info.stdout)

    def test_a_slow_reader_on_a_non_blocking_pipe_gets_every_answer(self):
        # A Node parent leaves its pipes non-blocking, and a child that writes
        # to one gets EAGAIN whenever the reader is behind.
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        env = dict(os.environ, TULKA_REGISTRY_DIR=os.path.join(self.tmp.name, "registry"), TULKA_HEADLESS="1")
        proc = subprocess.Popen([TULKA, "stdio"], stdin=subprocess.PIPE, stdout=write_end, env=env)
        os.close(write_end)
        lines = [json.dumps({"jsonrpc": "2.0", "id": 1, "method": "create", "params": {"progid": "TulkaBase.ReportService"}})]
        lines += [json.dumps({"jsonrpc": "2.0", "id": i, "method": "members", "params": {"object": 1}}) for i in range(2, 1002)]
        proc.stdin.write(("\n".join(lines) + "\n").encode())
        proc.stdin.close()
        time.sleep(0.5)  # the reader behind: 1,000 answers of 4 kB each are far more than the pipe holds
        with os.fdopen(read_end, "rb") as out:
            replies = [json.loads(line) for line in out]
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual([r["id"] for r in replies], list(range(1, 1002)))

    def test_typelib_lists_members(self):
        out = subprocess.run([TULKA, "typelib"], capture_output=True, text=True, check=True,
                             env=dict(os.environ, TULKA_REGISTRY_DIR=os.path.join(self.tmp.name, "registry")))
        self.assertIn("class TulkaBase.IniFileService {8E9D9A68-76E0-434E-893C-E58C6C638558}", out.stdout)
        self.assertIn("0xD2 WriteFloat(section: String; key: String; Value: Double)", out.stdout)


if __name__ == "__main__":
    unittest.main()
