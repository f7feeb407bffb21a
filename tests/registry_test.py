"""Damaged registry hives at the container's start: the hive of classes is
moved aside and written afresh, the current user's is named and left alone."""
import glob
import os
import tempfile
import unittest

from tulkarpc import Session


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


if __name__ == "__main__":
    unittest.main()
