"""Damaged registry hives at the container's start: the hive of classes is
moved aside and written afresh, the current user's is named and left alone.
Hives and folders that cannot be read are named with the reason, on standard
error and in the log, and never replaced."""
import glob
import os
import tempfile
import unittest

from tulkarpc import DIST, Session, UserHome


class DamagedHiveTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.registry = os.path.join(self.tmp.name, "registry")
        os.makedirs(self.registry)

    def tearDown(self):
        self.tmp.cleanup()

    def hive(self, name):
        return os.path.join(self.registry, name + ".reg")

    def start_with(self, name, damaged):
        """Starts a container over the hive `name` holding `damaged`; its standard error."""
        with open(self.hive(name), "w") as f:
            f.write(damaged)
        reply, err = self.start()
        self.assertIn("result", reply, (reply, err))
        return err

    def start(self):
        """Creates an object through a fresh container; (reply, standard error)."""
        s = Session(self.registry, keep_stderr=True)
        reply = s.request("create", progid="TulkaBase.IniFileService")
        self.assertEqual(s.close(), 0, s.stderr)
        return reply, s.stderr

    def test_a_damaged_hive_of_classes_is_set_aside_and_written_afresh(self):
        damaged = "; Tulka registry hive HKEY_CLASSES_ROOT\n\n[CLSID]\nthis line is damaged\n"
        err = self.start_with("HKEY_CLASSES_ROOT", damaged)
        aside = glob.glob(self.hive("HKEY_CLASSES_ROOT") + ".damaged-*")
        self.assertEqual(len(aside), 1, os.listdir(self.registry))
        with open(aside[0]) as f:
            self.assertEqual(f.read(), damaged)
        self.assertIn("tulka: %s: the hive is damaged at line 4; it holds only the registrations of the libraries, "
                      "so it was moved to %s and they are registered afresh" % (self.hive("HKEY_CLASSES_ROOT"), aside[0]),
                      err)
        # The next start finds a sound hive and says nothing.
        reply, err = self.start()
        self.assertIn("result", reply)
        self.assertEqual(err, "")

    def test_a_damaged_hive_of_the_user_is_named_and_never_touched(self):
        damaged = "; Tulka registry hive HKEY_CURRENT_USER\n\n[Software\\Wendo\\Tulka]\n\"a\"=sz:1\n\"b\"=oops\n"
        err = self.start_with("HKEY_CURRENT_USER", damaged)
        self.assertIn("tulka: %s: the hive is damaged at line 5; it holds your settings, so it is left as it is: "
                      "repair or remove that line" % self.hive("HKEY_CURRENT_USER"), err)
        with open(self.hive("HKEY_CURRENT_USER")) as f:
            self.assertEqual(f.read(), damaged)
        self.assertEqual(glob.glob(self.hive("HKEY_CURRENT_USER") + ".damaged-*"), [])


class UnreadableRegistryTest(unittest.TestCase):
    """As an ordinary user: root reads files of mode 000 all the same."""

    def setUp(self):
        self.user = UserHome()
        self.home = self.user.path
        self.registry = self.user.registry
        self.user_hive = os.path.join(self.registry, "HKEY_CURRENT_USER.reg")
        self.classes_hive = os.path.join(self.registry, "HKEY_CLASSES_ROOT.reg")

    def tearDown(self):
        for path in (self.registry, self.user_hive, self.classes_hive):
            if os.path.exists(path):
                os.chmod(path, 0o700)
        self.user.cleanup()

    def tulka(self, *args):
        return self.user.tulka(*args)

    def log(self):
        with open(os.path.join(self.home, ".local/share/tulka/Data/tulka.elf"), "rb") as f:
            return f.read().decode("gbk", "replace")

    def test_what_cannot_be_read_is_named_and_left_alone(self):
        self.assertEqual(self.tulka("origins", "allow", "https://shop.example").returncode, 0)
        unreadable_user = ("tulka: your settings cannot be read (open %s: Permission denied): until they can, the "
                           "allowed origins and every other setting read as absent; the file is left as it is"
                           % self.user_hive)
        not_registered = ("tulka: cannot register %s/TulkaBase.so: open %s: Permission denied"
                          % (os.path.realpath(DIST), self.classes_hive))
        for unreadable, said in [(self.user_hive, [unreadable_user]), (self.classes_hive, [not_registered]),
                                 (self.registry, [unreadable_user, not_registered])]:
            with self.subTest(unreadable=unreadable):
                with open(self.user_hive, "rb") as f:
                    settings = f.read()
                os.chmod(unreadable, 0)
                start = self.tulka("typelib")
                listed = self.tulka("origins", "list")
                allowed = self.tulka("origins", "allow", "https://other.example")
                os.chmod(unreadable, 0o700 if unreadable == self.registry else 0o600)
                for line in said:
                    self.assertIn(line, start.stderr)
                    self.assertIn(line, self.log())
                if self.user_hive in said[0]:
                    # Never an empty list, and never a hive written afresh over the user's.
                    self.assertEqual((listed.returncode, listed.stdout), (1, ""))
                    self.assertIn("%s: Permission denied" % self.user_hive, listed.stderr)
                    self.assertEqual(allowed.returncode, 1)
                    with open(self.user_hive, "rb") as f:
                        self.assertEqual(f.read(), settings)
                else:
                    self.assertIn("allowed https://shop.example", listed.stdout)


if __name__ == "__main__":
    unittest.main()
