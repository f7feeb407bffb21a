"""The container's JSON-RPC through `tulka stdio`: what a browser's page writes
(lone surrogates, notifications), broken and hostile lines, and many objects."""
import json
import os
import random
import tempfile
import threading
import unittest

from tulkarpc import Session

MAX_MESSAGE = 32 << 20


def request(id, method, **params):
    return json.dumps({"jsonrpc": "2.0", "id": id, "method": method, "params": params})


class ProtocolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.s = Session(os.path.join(self.tmp.name, "registry"))
        self.rs = self.s.raw(request(1, "create", progid="TulkaBase.ReportService"))["result"]["object"]

    def tearDown(self):
        self.assertEqual(self.s.close(), 0)
        self.assertEqual(self.s.rest, b"", "answers nobody asked for")
        self.tmp.cleanup()

    def test_lone_surrogates_read_as_replacement_characters(self):
        # JSON.stringify("\ud800") in a browser writes the escape as it stands.
        cases = [
            ('"\\ud800"', "\ufffd"),
            ('"a\\udc00b"', "a\ufffdb"),
            ('"\\ud83d\\ude00"', "\U0001F600"),        # a pair stays one character
            ('"\\ud83d\\ud83d\\ude00"', "\ufffd\U0001F600"),
            ('"\\\\ud800"', "\\ud800"),                 # an escaped backslash, no escape
        ]
        for i, (text, expected) in enumerate(cases):
            line = '{"jsonrpc":"2.0","id":%d,"method":"invoke","params":{"object":%d,"member":"MeasureTextWidth","args":[-1,%s]}}' % (10 + i, self.rs, text)
            reply = self.s.raw(line)
            self.assertEqual(reply["id"], 10 + i, text)
            self.assertIn("result", reply, text)
            width = self.s.raw(request(100 + i, "invoke", object=self.rs, member="MeasureTextWidth", args=[-1, expected]))
            self.assertEqual(reply["result"], width["result"], text)

    def test_notifications_get_no_answer(self):
        for line in [
            '{"jsonrpc":"2.0","method":"nope","params":{}}',
            '{"jsonrpc":"2.0","method":"create","params":{"progid":"TulkaBase.Nothing"}}',
            '{"jsonrpc":"2.0","method":"invoke","params":{"object":%d,"member":"NoSuchMember"}}' % self.rs,
            '{"jsonrpc":"2.0","method":"invoke","params":{"object":%d,"member":"SetTextAlign","args":[1,1]}}' % self.rs,
            '{"jsonrpc":"1.0","method":"create"}',
        ]:
            self.s.send(line)
        # The next answer is the next request's: nothing came in between.
        self.assertEqual(self.s.raw(request(2, "invoke", object=self.rs, member="Hello"))["id"], 2)

    def test_broken_lines_keep_their_id_and_nothing_is_echoed_whole(self):
        huge = "x" * (1 << 20)
        cases = [
            ('{"jsonrpc":"2.0","id":41,"method":"invoke","params":{,}}', 41, -32700),
            ('{"id":"abc","jsonrpc":"2.0","method":"invoke","params":{"object":1', "abc", -32700),
            ('{"jsonrpc":"2.0","params":{"a":[1,{"b":"}"}]},"id":42.5,"method":', 42.5, -32700),
            ('{"jsonrpc":"2.0","method":"create", bad, "id":43}', None, -32700),
            ('{"jsonrpc":"2.0","id":44,"method":"create","params":{"progid":"\xff"}}'.encode("latin-1"), 44, -32700),
            ('{"jsonrpc":"1.0","id":45,"method":"create","params":{}}', 45, -32600),
            ('{"id":46,"method":"create","params":{}}', 46, -32600),
            ('{"jsonrpc":"2.0","id":{"a":1},"method":"create","params":{}}', None, -32600),
            ('{"jsonrpc":"2.0","id":"%s","method":"create","params":{}}' % huge, None, -32600),
            ('{"jsonrpc":"2.0","id":47,"method":"%s","params":{}}' % huge, 47, -32601),
            ('{"jsonrpc":"2.0","id":48,"method":"invoke","params":{"object":%d,"member":"%s"}}' % (self.rs, huge), 48, -32602),
            ('{"jsonrpc":"2.0","id":49,"method":"create","params":{"progid":"%s"}}' % huge, 49, -2147221005),
        ]
        for line, id, code in cases:
            self.s.send(line)
            reply = self.s.reply()
            shown = line[:80]
            self.assertEqual(reply.get("id"), id, shown)
            self.assertEqual(reply["error"]["code"], code, shown)
            self.assertLess(len(json.dumps(reply)), 1000, shown)

    def test_messages_over_the_limit_are_refused_and_the_container_goes_on(self):
        line = '{"jsonrpc":"2.0","id":51,"method":"invoke","params":{"object":%d,"member":"MeasureTextWidth","args":[-1,"%s"]}}'
        reply = self.s.raw(line % (self.rs, "x" * MAX_MESSAGE))
        self.assertEqual(reply["id"], 51)
        self.assertEqual(reply["error"]["code"], -32600)
        self.assertIn("Message too large", reply["error"]["message"])
        self.assertIn(str(MAX_MESSAGE), reply["error"]["message"])
        reply = self.s.raw(line.replace("51", "52") % (self.rs, "x" * 1000))
        self.assertGreater(reply["result"], 0)

    def test_damaged_messages_never_stop_the_container(self):
        # Valid messages with bytes changed, cut short or doubled, as a fuzzer would send.
        rng = random.Random(1234)
        seeds = [request(7, "invoke", object=self.rs, member="MeasureTextWidth", args=[-1, "收银 \ud800 x"]),
                 request(8, "create", progid="TulkaBase.IniFileService"),
                 request(9, "invoke", object=self.rs, member="SetTextAlign", args=[{"bytes": "AQID"}, {"callback": 1}]),
                 '{"jsonrpc":"2.0","id":[1,{"a":[[[[]]]]}],"method":"release","params":{"object":1}}']
        lines = []
        for _ in range(3000):
            b = bytearray(rng.choice(seeds).encode())
            for _ in range(rng.randint(1, 4)):
                if not b:
                    break
                at = rng.randrange(len(b))
                kind = rng.randrange(4)
                if kind == 0:
                    b[at] = rng.choice(b'{}[]",:\\u0123456789ed-+. \xff\xc3\x80')
                elif kind == 1:
                    del b[at:at + rng.randint(1, 8)]
                elif kind == 2:
                    b[at:at] = b[at:at + rng.randint(1, 30)]
                else:
                    b = b[:at]
            lines.append(bytes(b).replace(b"\n", b" "))
        lines.append(request("end", "invoke", object=self.rs, member="Hello").encode())
        # Written while the answers are read: neither pipe may fill up.
        writer = threading.Thread(target=lambda: [self.s.send(line) for line in lines if line.strip()])
        writer.start()
        replies = 0
        while True:
            reply = self.s.reply()  # every answer is JSON on a line of its own
            if reply.get("id") == "end":
                break
            replies += 1
        writer.join()
        self.assertEqual(reply["result"], "中文")
        self.assertLessEqual(replies, len(lines))
        self.assertIsNone(self.s.proc.poll())

    def test_many_objects_release_in_any_order(self):
        # Releases in reverse order: the order that made a search of a list
        # quadratic (bench/bridge_release_bench.py times 60,000).
        count = 5000
        create = '{"jsonrpc":"2.0","id":%d,"method":"create","params":{"progid":"TulkaBase.IniFileService"}}\n'

        def write_all(lines):
            for chunk in range(0, len(lines), 1000):
                self.s.proc.stdin.write("".join(lines[chunk:chunk + 1000]).encode())
            self.s.proc.stdin.flush()

        writer = threading.Thread(target=write_all, args=([create % (1000 + i) for i in range(count)],))
        writer.start()
        ids = [self.s.reply()["result"]["object"] for _ in range(count)]
        writer.join()
        self.assertEqual(len(set(ids)), count)
        release = '{"jsonrpc":"2.0","id":%d,"method":"release","params":{"object":%d}}\n'
        writer = threading.Thread(target=write_all, args=([release % (i, obj) for i, obj in enumerate(reversed(ids))],))
        writer.start()
        results = [self.s.reply().get("result") for _ in range(count)]
        writer.join()
        self.assertEqual(results, [True] * count)


if __name__ == "__main__":
    unittest.main()
