"""`tulka load`: report data documents read as the report window reads them,
the data set the engine received printed as JSON, with detail data and
pictures from a loopback server the test starts."""
import base64
import json
import os
import subprocess
import tempfile
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
DIST = os.environ.get("TULKA_DIST_DIR") or os.path.join(HERE, "..", "build", "dist")
TULKA = os.path.join(DIST, "tulka")


def table(name, columns, rows):
    return {"name": name, "columns": [{"caption": c, "kind": k} for c, k in columns], "rows": rows}


class Server:
    """tests/httpfixture.py for the length of a test: it stops when its input closes."""

    def __init__(self, folder):
        os.makedirs(folder)
        self.process = subprocess.Popen(
            ["python3", os.path.join(HERE, "httpfixture.py"), "--dir", folder, "--lifetime", "120"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        self.values = dict(w.split("=", 1) for w in line.split())
        if "http" not in self.values:
            self.stop()
            raise RuntimeError("the HTTP fixture did not start (python3 and openssl are needed): " + line)
        self.files = os.path.join(folder, "files")

    def url(self, path):
        return "http://127.0.0.1:%s%s" % (self.values["http"], path)

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class LoadTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, TULKA_REGISTRY_DIR=os.path.join(self.tmp.name, "registry"), TULKA_HEADLESS="1")

    def tearDown(self):
        self.tmp.cleanup()

    def load(self, document):
        if not isinstance(document, str) or not os.path.isabs(document):
            name = os.path.join(self.tmp.name, "document.json")
            with open(name, "wb") as f:
                f.write(document if isinstance(document, bytes) else json.dumps(document, ensure_ascii=False).encode())
            document = name
        p = subprocess.run([TULKA, "load", document], capture_output=True, env=self.env, timeout=60)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

    def test_the_data_set_of_a_stored_document(self):
        code, out, err = self.load(os.path.join(HERE, "fixtures", "load_report.json"))
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(json.loads(out), {"templateName": "出库单", "tables": [
            table("主表", [("样式名称", 0), ("单号", 0), ("金额", 0), ("已审核", 0), ("备注", 0)],
                  [["出库单", "CK-0001", "1234.5", "True", None]]),
            # Embedded rows are written as they stand, without the formatters.
            table("明细", [("行号", 0), ("货品", 0), ("数量", 0)],
                  [["1.", "螺丝", "3"], ["2.", "垫片", "2.5"], ["3.", "螺母", None]]),
            table("备注", [("行号", 0), ("内容", 0)], [["1", "轻放"], ["附", "易碎"]]),
        ]})

    def test_downloads_from_a_server(self):
        server = Server(os.path.join(self.tmp.name, "server"))
        try:
            detail = {"itemList": {"dataType": 1, "fields": ["name", "qty"], "rows": [["螺丝", 3], ["垫片", 2.5]]}}
            with open(os.path.join(server.files, "detail.json"), "wb") as f:
                f.write(json.dumps(detail, ensure_ascii=False).encode("gbk"))
            with urllib.request.urlopen(server.url("/image.png"), timeout=10) as r:
                picture = base64.b64encode(r.read()).decode()
            document = {
                "reportName": "R", "cookie": "sid=9",
                "masterFields": [{"name": "图", "imageInfo": {}, "value": server.url("/image.png")},
                                 {"name": "坏图", "imageInfo": {}, "value": server.url("/missing.png")}],
                "detailDataUrl": server.url("/file/detail.json"), "detailParams": {"单号": "A1"},
                "detailFields": [{"name": "货品", "dataField": "name"},
                                 {"name": "数量", "dataField": "qty", "columnType": "Number", "decimalDigits": 2}],
            }
            code, out, err = self.load(document)
            self.assertEqual((code, err), (0, ""))
            self.assertEqual(json.loads(out)["tables"], [
                # A picture that cannot be had leaves its cell empty.
                table("主表", [("样式名称", 0), ("图", 3), ("坏图", 3)], [["R", picture, ""]]),
                table("明细", [("行号", 0), ("货品", 0), ("数量", 0)], [["1", "螺丝", "3.00"], ["2", "垫片", "2.50"]]),
            ])

            # A failed download ends the load: its message alone, exit code 1.
            document["detailDataUrl"] = server.url("/status/500?jsonmessage=%E6%95%B0%E6%8D%AE%E4%B8%8D%E5%AD%98%E5%9C%A8")
            self.assertEqual(self.load(document), (1, "", "接收失败，服务器返回错误：数据不存在\n"))
        finally:
            server.stop()

    def test_failures(self):
        cases = [
            (b'{"reportName": "R",\n "masterFields": [1 2]}', "报表数据不是有效的 JSON：第 2 行第 21 列，逗号、冒号、括号或成员名不对\n"),
            (b"[]", "报表数据应该是一个 JSON 对象，而第 1 行第 1 列开始的是“jsList”\n"),
            (b"", "报表数据不是有效的 JSON：没有内容\n"),
            (b'{"masterFields": []}', "没有指定报表名称\n"),
            (b'{"reportName": "R", "masterFields": []}', "数据中没有“detailFields”\n"),
            (b'{"reportName": "R", "masterFields": {}}', "数据字段“masterFields”的类型应该是“jsList”，而现在是“jsObject”\n"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                self.assertEqual(self.load(text), (1, "", message))
        code, out, err = self.load(os.path.join(self.tmp.name, "missing.json"))
        self.assertEqual((code, out), (1, ""))
        self.assertTrue(err.startswith("无法读取文件“"), err)
        p = subprocess.run([TULKA, "load"], capture_output=True, env=self.env, timeout=30)
        self.assertEqual(p.returncode, 2)
        self.assertTrue(p.stderr.decode().startswith("usage: tulka load"))


if __name__ == "__main__":
    unittest.main()
