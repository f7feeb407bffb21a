"""Headers of the platform layer that say they are internal to it are included
by nothing outside platform/: the rest of the tree reaches CUPS only through
the platform's interfaces."""
import os
import re
import unittest

SOURCE = os.environ["TULKA_SOURCE_DIR"]
MARK = "// Internal to the platform layer"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources():
    for folder, dirs, files in os.walk(SOURCE):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
        for name in files:
            if name.endswith((".cpp", ".h")):
                yield os.path.relpath(os.path.join(folder, name), SOURCE)


def read(rel):
    with open(os.path.join(SOURCE, rel), encoding="utf-8") as f:
        return f.read()


class InternalHeadersTest(unittest.TestCase):
    def test_only_the_platform_includes_its_internal_headers(self):
        inside = [rel for rel in sources() if rel.startswith("platform" + os.sep)]
        internal = {rel for rel in inside if rel.endswith(".h") and read(rel).startswith(MARK)}
        self.assertTrue(internal, "no header is marked internal")
        outside = [f"{rel} includes {h}" for rel in sources() if not rel.startswith("platform" + os.sep)
                   for h in INCLUDE.findall(read(rel)) if h in internal]
        self.assertEqual(outside, [])


if __name__ == "__main__":
    unittest.main()
