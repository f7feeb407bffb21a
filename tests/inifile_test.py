"""Ini files as pages use them through `tulka stdio`: double-byte names, what
the format cannot hold, links, several containers writing one file, and the
names a page must not reach."""
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from tulkarpc import DIST, Session

DATA = next((os.path.join(DIST, d) for d in os.listdir(DIST)
             if d.lower() == "data" and os.path.isdir(os.path.join(DIST, d))), os.path.join(DIST, "Data"))


class IniFileTest(unittest.TestCase):
    def setUp(self):
        # The module settings folder of the test; pos.ini is a module's file there.
        self.tmp = tempfile.TemporaryDirectory()
        self.settings = os.path.realpath(self.tmp.name)
        self.home = os.path.join(self.settings, "home")
        os.mkdir(self.home)
        self.registry = os.path.join(self.settings, "registry")
        self.path = os.path.join(self.settings, "pos.ini")
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            self.assertEqual(s.close(), 0)
        self.tmp.cleanup()

    def session(self, cwd=None):
        env = dict(os.environ, TULKA_POS_SETTINGS_DIR=self.settings, HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        s = Session(self.registry, env=env, cwd=cwd)
        self.sessions.append(s)
        return s, s.request("create", progid="TulkaBase.IniFileService")["result"]["object"]

    def open_ini(self, path=None):
        s, ini = self.session()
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
        real = os.path.join(self.settings, "real.ini")
        with open(real, "w") as f:
            f.write("[S]\r\nk=0\r\n")
        os.symlink("real.ini", self.path)
        # A hard link is another name of the same file, maybe far away: a
        # write gives the written name a file of its own.
        hard = os.path.join(self.settings, "hard.ini")
        os.link(real, hard)
        s, ini = self.open_ini()
        s.call(ini, "WriteString", "S", "k", "through the link")
        self.assertTrue(os.path.islink(self.path))
        for name, value in ((real, b"k=through the link\r\n"), (hard, b"k=0\r\n")):
            with open(name, "rb") as f:
                self.assertIn(value, f.read(), name)
        self.assertEqual(os.stat(hard).st_nlink, 1)

    def test_names_a_page_must_not_reach(self):
        # The user's shell, login, keys and hidden settings; a documents
        # folder set to a hidden one; names that leave the data folder.
        config = os.path.join(self.home, ".config")
        os.makedirs(os.path.join(config, "autostart"))
        os.makedirs(os.path.join(self.home, ".ssh"))
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/.config"\n')
        bashrc = os.path.join(self.home, ".bashrc")
        with open(bashrc, "w") as f:
            f.write("# the user's\n")
        os.makedirs(os.path.join(self.settings, "sub"))
        escape = "..\\" * 12 + self.home.lstrip("/").replace("/", "\\") + "\\escaped.ini"
        names = [bashrc, os.path.join(config, "autostart", "x.desktop"),
                 os.path.join(self.home, ".ssh", "authorized_keys"), "..\\..\\x.ini", escape,
                 os.path.join(self.settings, "sub", "x.ini"), os.path.join(self.settings, ".hidden.ini"),
                 os.path.join(self.settings, "TulkaBase.so")]
        s, ini = self.session(cwd=self.home)
        before = {r: sorted(fs) for r, _, fs in os.walk(self.settings)}
        for name in names:
            reply = s.request("invoke", object=ini, member="Open", kind="call", args=[name, False])
            self.assertIn("拒绝访问", reply.get("error", {}).get("message", ""), (name, reply))
        # A bare name is a name in the data folder, not one of the current folder.
        s.call(ini, "Open", ".bashrc")
        s.call(ini, "WriteString", "Till", "k", "v")
        s.call(ini, "Close")
        with open(bashrc) as f:
            self.assertEqual(f.read(), "# the user's\n")
        self.assertEqual({r: sorted(fs) for r, _, fs in os.walk(self.settings)}, before)
        self.assertFalse(os.path.exists(os.path.join(DIST, "..", "x.ini")))
        hidden = os.path.join(DATA, ".bashrc")
        with open(hidden, "rb") as f:
            self.assertEqual(f.read(), b"[Till]\r\nk=v\r\n")
        os.remove(hidden)
        os.remove(os.path.join(DATA, "..bashrc.lock"))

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
        self.assertEqual(sorted(os.listdir(self.settings)), [".pos.ini.lock", "home", "pos.ini", "registry"])


if __name__ == "__main__":
    unittest.main()
