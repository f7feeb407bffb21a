"""A copy of the deliverables of a test's own, for tests that change what lies
beside TulkaBase.so (modules, the data folder, module settings)."""
import os
import shutil

from stdio_test import DIST, Session


def copy_dist(folder):
    dist = os.path.join(folder, "dist")
    shutil.copytree(DIST, dist, ignore=shutil.ignore_patterns("Data", "data", "*.ini", "*.tmp"))
    return dist


def session(folder, dist, **env):
    """A `tulka stdio` of the copy, with module settings kept in `folder`."""
    env.setdefault("TULKA_POS_SETTINGS_DIR", folder)
    return Session(os.path.join(folder, "registry"), tulka=os.path.join(dist, "tulka"), env=env)
