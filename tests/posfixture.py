"""A copy of the deliverables of a test's own, for tests that change what lies
beside TulkaBase.so (modules, the data folder, module settings)."""
import os
import shutil
import tempfile
import unittest

from tulkarpc import DIST, Session


def copy_dist(folder):
    dist = os.path.join(folder, "dist")
    shutil.copytree(DIST, dist, ignore=shutil.ignore_patterns("Data", "data", "*.ini", ".*.tulka-*"))
    return dist


def session(folder, dist, **env):
    """A `tulka stdio` of the copy, with module settings kept in `folder`."""
    env.setdefault("TULKA_POS_SETTINGS_DIR", folder)
    return Session(os.path.join(folder, "registry"), tulka=os.path.join(dist, "tulka"), env=dict(os.environ, **env))


class DistCase(unittest.TestCase):
    """Tests sharing one copy of the deliverables, each with a settings folder
    of its own (self.settings)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        os.chmod(cls.tmp.name, 0o755)  # a throwaway cupsd's filters run as lp
        cls.dist = copy_dist(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.settings = tempfile.mkdtemp(dir=self.tmp.name)
