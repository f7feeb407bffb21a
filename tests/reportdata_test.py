"""Report data as users meet it through `tulka load`: addresses with blanks
and Chinese, answers that are no JSON, texts with a NUL, slow and broken
servers, and what the command itself is given."""
import json
import os
import subprocess
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_test as lt  # noqa: E402

DETAIL = {"itemList": {"dataType": 1, "fields": ["name"], "rows": [["螺丝"]]}}


class ReportDataTest(unittest.TestCase):
    setUp = lt.LoadTest.setUp
    tearDown = lt.LoadTest.tearDown
    load = lt.LoadTest.load

    def serve(self):
        server = lt.Server(os.path.join(self.tmp.name, "server"))
        self.addCleanup(server.stop)
        return server

    def document(self, detail_url, picture_url=None):
        masters = [{"name": "图", "imageInfo": {}, "value": picture_url}] if picture_url else []
        return {"reportName": "R", "masterFields": masters, "detailDataUrl": detail_url,
                "detailFields": [{"name": "货品", "dataField": "name"}]}

    def write(self, server, name, data):
        with open(os.path.join(server.files, name), "wb") as f:
            f.write(data)

    def test_addresses_are_sent_encoded_as_a_browser_sends_them(self):
        server = self.serve()
        self.write(server, "明细 1.json", json.dumps(DETAIL).encode())
        for url in (server.url("/file/明细 1.json?单号=A 1&店=一"),
                    server.url("/file/%E6%98%8E%E7%BB%86%201.json?%E5%8D%95%E5%8F%B7=A%201&%E5%BA%97=%E4%B8%80")):
            code, out, err = self.load(self.document(url, server.url("/image.png?size=a b")))
            self.assertEqual((code, err), (0, ""), url)
            tables = json.loads(out)["tables"]
            self.assertNotEqual(tables[0]["rows"][0][1], "", "the picture came")
            self.assertEqual(tables[1]["rows"], [["1", "螺丝"]])
        with urllib.request.urlopen(server.url("/journal"), timeout=10) as r:
            paths = [entry["path"] for entry in json.load(r)]
        detail = "/file/%E6%98%8E%E7%BB%86%201.json?%E5%8D%95%E5%8F%B7=A%201&%E5%BA%97=%E4%B8%80"
        self.assertEqual(paths, ["/image.png?size=a%20b", detail] * 2)

    def test_answers_that_are_no_json(self):
        server = self.serve()
        cases = [
            ("login.html", b"<!DOCTYPE html>\n<html><head><title>\xe7\x99\xbb\xe5\xbd\x95</title></head></html>",
             "明细数据不是有效的 JSON：第 1 行第 1 列开始的不是 JSON，而是“<!DOCTYPE html>…”"),
            ("plain.txt?ctype=text/plain;%20charset=utf-8", "\r\n  会话已过期，请重新登录".encode(),
             "明细数据不是有效的 JSON：第 2 行第 3 列开始的不是 JSON，而是“会话已过期，请重新登录”"),
        ]
        for name, data, message in cases:
            self.write(server, name.split("?")[0], data)
            self.assertEqual(self.load(self.document(server.url("/file/" + name))), (1, "", message + "\n"))

    def test_a_nul_in_a_quoted_text_keeps_the_message_whole(self):
        document = {"reportName": "R", "masterFields": [], "detailDataUrl": "x",
                    "detailFields": [{"name": "n", "dataField": "n"}], "rowNoExpr": "STRING(n) + ('a\u0000b' * 2)",
                    "detailData": {"itemList": {"dataType": 1, "fields": ["n"], "rows": [[1]]}}}
        code, out, err = self.load(document)
        self.assertEqual(code, 1)
        self.assertTrue(err.startswith("第 1 行行号表达式“STRING(n) + ('a\u0000b' * 2)”计算失败，"), err)
        self.assertGreater(len(err.split("计算失败，", 1)[1].strip()), 0, "the cause is there")

    def test_slow_and_broken_servers(self):
        server = self.serve()
        hint = "，请检查远程服务器127.0.0.1端口%s是否正常运行\n" % server.values["http"]
        # The answer's time-out from the settings (300 seconds unless set): 1 second.
        registry = os.path.join(self.tmp.name, "registry")
        os.makedirs(registry, exist_ok=True)
        with open(os.path.join(registry, "HKEY_CURRENT_USER.reg"), "w") as f:
            f.write("[Software\\\\Wendo\\\\Tulka\\\\HTTP]\n\"ReadTimeout\"=dword:000003e8\n")
        cases = [
            ("/stall?seconds=5", "接收失败，服务器已有1秒没有发送任何数据" + hint),
            ("/stall?after=3000&seconds=0.2",
             "接收失败，数据没有传完连接就断开了（transfer closed with 3000 bytes remaining to read）" + hint),
        ]
        for path, message in cases:
            self.assertEqual(self.load(self.document(server.url(path))), (1, "", message), path)

    def test_a_folder_is_no_document(self):
        self.assertEqual(self.load(self.tmp.name), (1, "", "无法读取文件“%s”：这是一个文件夹，不是报表数据文件\n" % self.tmp.name))


if __name__ == "__main__":
    unittest.main()
