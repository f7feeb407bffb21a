"""`tulka paths` and the data folder: a copy this user may write keeps its data
beside itself, an installed one in the user's own folder; a data folder that
cannot be made stops the start with the folder and the reason."""
import os
import stat
import unittest

from tulkarpc import DIST, NOBODY, UserHome


class PathsTest(unittest.TestCase):
    def setUp(self):
        self.user = UserHome()
        self.home = self.user.path

    def tearDown(self):
        self.user.cleanup()

    def tulka(self, *args, user=None, **env):
        return self.user.tulka(*args, user=user, **env)

    def paths(self, **kw):
        out = self.tulka("paths", **kw)
        self.assertEqual(out.returncode, 0, out.stderr)
        rows = {}
        for line in out.stdout.splitlines():
            name, rest = line.split(None, 1)
            path, why = rest.split("  (", 1)
            rows[name] = (path, why.rstrip(")"))
        return rows

    def test_every_folder_in_use_and_why(self):
        dist = os.path.realpath(DIST) + "/"
        # "data" and "Data" are one folder: one that is there keeps its spelling.
        beside = next((dist + n + "/" for n in os.listdir(dist) if n.lower() == "data"), dist + "Data/")
        own = os.path.join(self.home, ".local/share/tulka") + "/"
        xdg = os.path.join(self.home, "xdg")
        for user, env, data, why in [
            (None, {}, beside, "beside the libraries"),
            (NOBODY, {}, own + "Data/", "the user's own (~/.local/share/tulka): the libraries' folder %s is not" % dist),
            (NOBODY, {"XDG_DATA_HOME": xdg}, xdg + "/tulka/Data/", "the user's own ($XDG_DATA_HOME/tulka)"),
        ]:
            with self.subTest(user=user, env=env):
                rows = self.paths(user=user, **env)
                self.assertEqual(sorted(rows), sorted(["data", "settings", "registry", "policy", "PDF", "log", "runtime"]))
                self.assertEqual(rows["data"][0], data)
                self.assertIn(why, rows["data"][1])
                self.assertTrue(os.path.isdir(data))
                # The log and the modules' settings follow the data folder.
                self.assertEqual(rows["log"][0], data + "tulka.elf")
                self.assertEqual(rows["settings"][0], os.path.dirname(data.rstrip("/")) + "/")
                self.assertEqual(rows["registry"], (os.path.join(self.home, "registry") + "/",
                                                    "the registered classes and this user's settings; TULKA_REGISTRY_DIR"))
                if user is not None:
                    # The user's own folder is for them alone.
                    self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(data.rstrip("/"))).st_mode), 0o700)
        # Each setting that moves a folder is named as the reason.
        rows = self.paths(user=NOBODY, TULKA_PDF_DIR="/srv/pdf", TULKA_POS_SETTINGS_DIR="/srv/pos",
                          TULKA_POLICY_DIR="/srv/policy", XDG_RUNTIME_DIR="/run/test")
        self.assertEqual(rows["PDF"], ("/srv/pdf/", "the built-in PDF printer's jobs; TULKA_PDF_DIR"))
        self.assertEqual(rows["settings"], ("/srv/pos/", "the device modules' settings files; TULKA_POS_SETTINGS_DIR"))
        self.assertEqual(rows["policy"], ("/srv/policy/", "the administrator's settings, read only; TULKA_POLICY_DIR"))
        self.assertEqual(rows["runtime"], ("/run/test/tulka/", "the token of local programs; $XDG_RUNTIME_DIR/tulka"))

    def test_a_home_that_cannot_be_written_stops_the_start(self):
        os.chmod(self.home, 0o555)
        local = os.path.join(self.home, ".local")
        message = "tulka: cannot create the data folder %s/share/tulka/Data/: %s: Permission denied\n" % (local, local)
        for args in [("stdio",), ("serve", "--port", "0"), ("print", "missing.json")]:
            with self.subTest(args=args):
                out = self.tulka(*args, user=NOBODY)
                self.assertEqual((out.returncode, out.stderr), (1, message))
        self.assertEqual(os.listdir(self.home), [])
        out = self.tulka("paths", user=NOBODY)
        self.assertEqual(out.returncode, 1)
        self.assertIn("Permission denied", out.stdout)


if __name__ == "__main__":
    unittest.main()
