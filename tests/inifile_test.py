"""Ini files as pages use them through `tulka stdio`: double-byte names, what
the format cannot hold, links, and several containers writing one file."""
import os
import tempfile
import threading
import unittest

from tulkarpc import Session


class IniFileTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.registry = os.path.join(self.tmp.name, "registry")
        self.path = os.path.join(self.tmp.name, "pos.ini")
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            self.assertEqual(s.close(), 0)
        self.tmp.cleanup()

    def open_ini(self, path=None):
        s = Session(self.registry)
        self.sessions.append(s)
        ini = s.request("create", progid="TulkaBase.IniFileService")["result"]["object"]
        s.call(ini, "Open", path or self.path)
        return s, ini

    def content(self):
        with open(self.path, "rb") as f:
            return f.read()

    def test_double_byte_names(self):
        s, ini = self.open_ini()
        # 癆 and 癮 differ only in a trail byte that is a letter ("A", "a");
        # the trail byte of 癩 is "]".
        s.call(ini, "WriteString", "S", "癆", "one")
        s.call(ini, "WriteString", "S", "癮", "two")
        for i in range(3):
            s.call(ini, "WriteInteger", "店癩名", "k", i)
        self.assertEqual(s.call(ini, "ReadString", "S", "癆", ""), "one")
        self.assertEqual(s.call(ini, "ReadString", "S", "癮", ""), "two")
        self.assertEqual(s.call(ini, "ReadInteger", "店癩名", "k", -1), 2)
        self.assertEqual(self.content().count("[店癩名]".encode("gbk")), 1)

    def test_names_and_values_the_file_cannot_hold(self):
        s, ini = self.open_ini()
        s.call(ini, "WriteString", "S", "k", "old")
        before = self.content()
        cases = [
            ("S", "k", "line1\r\n[Inj]\r\nk=v", "a value may not hold a line break"),
            ("S", "k", "a\nb", "a value may not hold a line break"),
            ("S", " k", "v", "a name may not begin or end with a blank"),
            ("S ", "k", "v", "a name may not begin or end with a blank"),
            ("S", "a=b", "v", 'a key name may not hold "="'),
            ("S", ";k", "v", 'a key name may not begin with ";" or "["'),
            ("a]b", "k", "v", 'a section name may not hold "]"'),
        ]
        for section, key, value, why in cases:
            with self.assertRaises(RuntimeError) as e:
                s.call(ini, "WriteString", section, key, value)
            self.assertEqual(e.exception.args[0], "Unable to write to %s: %s" % (self.path, why), (section, key))
        self.assertEqual(self.content(), before)
        self.assertEqual(s.call(ini, "ReadString", "Inj", "k", "none"), "none")

    def test_links_keep_the_file_the_user_linked(self):
        real = os.path.join(self.tmp.name, "real.ini")
        with open(real, "w") as f:
            f.write("[S]\r\nk=0\r\n")
        os.symlink(real, self.path)
        hard = os.path.join(self.tmp.name, "hard.ini")
        os.link(real, hard)
        s, ini = self.open_ini()
        s.call(ini, "WriteString", "S", "k", "through the link")
        self.assertTrue(os.path.islink(self.path))
        for name in (real, hard):
            with open(name, "rb") as f:
                self.assertIn(b"k=through the link\r\n", f.read(), name)

    def test_four_containers_write_one_file(self):
        writers = [self.open_ini() for _ in range(4)]
        each = 60
        errors = []

        def write(n):
            s, ini = writers[n]
            try:
                for i in range(each):
                    s.call(ini, "WriteInteger", "S", "k%d_%d" % (n, i), i)
            except RuntimeError as e:
                errors.append(e.args)

        threads = [threading.Thread(target=write, args=(n,)) for n in range(len(writers))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        s, ini = writers[0]
        for n in range(len(writers)):
            for i in range(each):
                self.assertEqual(s.call(ini, "ReadInteger", "S", "k%d_%d" % (n, i), -1), i)
        self.assertEqual(sorted(os.listdir(self.tmp.name)), [".pos.ini.lock", "pos.ini", "registry"])


if __name__ == "__main__":
    unittest.main()
