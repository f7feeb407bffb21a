"""The layering of the tree, checked: every `#include "..."` of our sources and
every library a target of ours links runs the way the table below allows, the
table itself has no cycle, and headers whose first line says they are internal
to the platform layer are included by nothing outside platform/.

A folder's entry lists the folders its files may include besides their own;
a file belongs to the longest folder of the table that holds it. A test's
sources (and the test support beside them) may also include tests/ and what
TEST_EXTRA gives their folder. A new folder of sources needs its own entry."""
import glob
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["TULKA_SOURCE_DIR"]
MARK = "// Internal to the platform layer"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

P = "platform/"


def top(layer):
    return layer.split("/")[0]


LAYERS = {
    # The stand-in platform, bottom up. Status and Waits sit at its root.
    "platform": set(),
    P + "file": {"platform"},
    P + "module": {"platform"},
    P + "picture": {"platform"},
    P + "text": {"platform", P + "module"},
    P + "registry": {"platform", P + "file", P + "text"},
    P + "profile": {"platform", P + "file", P + "text"},
    P + "com": {"platform", P + "module", P + "registry", P + "text"},
    P + "pos": {P + "com"},
    P + "print": {"platform", P + "picture", P + "registry", P + "text"},
    P + "ui": {"platform", P + "com", P + "picture", P + "text"},
    P + "engine": {"platform", P + "com", P + "module", P + "ui"},
}
PLATFORM = set(LAYERS)
ENGINE_PLATFORM = {"platform", P + "com", P + "engine", P + "file", P + "module", P + "picture", P + "text"}
LAYERS.update({
    "lib": PLATFORM,
    "base": PLATFORM | {"lib"},
    "host": PLATFORM | {"lib"},
    "agent": PLATFORM | {"lib"},
    # Plug-ins: the object model, their own contract, the data folder and the
    # code page they share with TulkaBase; the engine saves its templates
    # whole as TulkaBase saves its files. The engine in layers, each on
    # those before it: model, layout, render, ui; the facade and the entry on top.
    "engine/model": ENGINE_PLATFORM,
    "engine/layout": ENGINE_PLATFORM | {"engine/model"},
    "engine/render": ENGINE_PLATFORM | {"engine/model", "engine/layout"},
    "engine/ui": ENGINE_PLATFORM | {"engine/model", "engine/layout", "engine/render"},
    "engine": ENGINE_PLATFORM | {"engine/model", "engine/layout", "engine/render", "engine/ui"},
    "modules/common": {"platform", P + "com", P + "pos", P + "module", P + "text"},
    "modules/TicketPrint": {"modules/common", P + "com", P + "pos", P + "module", P + "text"},
    "modules/LabelModule": {"modules/common", P + "com", P + "pos", P + "module", P + "text"},
    "modules/PosDevice": {"modules/common", P + "com", P + "pos", P + "module", P + "text"},
    "clients": set(),
})
PRODUCT = set(LAYERS)
LAYERS.update({
    # Consumers: they see everything of the product, and nothing includes them
    # but tests.
    "tests": PRODUCT,
    "bench": PRODUCT | {"tests"},
    "fuzz": PRODUCT | {"tests"},
})
TEST_EXTRA = {
    # A test at the platform's root writes through several of its folders.
    "platform": PLATFORM,
    # The report dataset is checked against the modules' reader of it.
    "base": {"modules/common"},
}
# The engine's tests share the support at its top, and views are tested with
# the shipped font aliases in force.
TEST_EXTRA.update({layer: {"engine", P + "text"} for layer in LAYERS if top(layer) == "engine"})
TEST_FILE = re.compile(r"(_test\.cpp|TestSupport\.h|_fixture\.cpp)$")


def sources():
    for folder, dirs, files in os.walk(SOURCE):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build")) and d != "node_modules"]
        for name in files:
            if name.endswith((".cpp", ".h", ".c")):
                yield os.path.relpath(os.path.join(folder, name), SOURCE).replace(os.sep, "/")


def read(rel):
    with open(os.path.join(SOURCE, rel), encoding="utf-8") as f:
        return f.read()


def layer_of(path):
    """The longest folder of the table that holds `path` (a file or a folder)."""
    parts = path.split("/")
    for n in range(len(parts), 0, -1):
        if "/".join(parts[:n]) in LAYERS:
            return "/".join(parts[:n])
    return None


def allowed(layer, is_test):
    ok = LAYERS[layer] | {layer}
    if is_test:
        ok = ok | {"tests"} | TEST_EXTRA.get(layer, set())
    return ok


def includes(rel, text_of=read):
    """The files of the tree that `rel` includes: beside it first, else from the root."""
    here = os.path.dirname(rel)
    for h in INCLUDE.findall(text_of(rel)):
        beside = os.path.normpath(os.path.join(here, h)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(SOURCE, beside)):
            yield beside
        elif os.path.isfile(os.path.join(SOURCE, h)):
            yield h


def wrong_way(files, text_of=read):
    """Every include of `files` that the table does not allow, as text."""
    found = []
    for rel in files:
        layer = layer_of(rel)
        if layer is None:
            found.append(f"{rel}: its folder has no entry in the table")
            continue
        ok = allowed(layer, bool(TEST_FILE.search(rel)))
        for target in includes(rel, text_of):
            if layer_of(target) not in ok:
                found.append(f"{rel} ({layer}) includes {target} ({layer_of(target)})")
    return found


def cycles(table):
    """The cycles of the table, each as the path that closes it."""
    found, done = [], set()

    def visit(node, path):
        if node in path:
            found.append(" -> ".join(path[path.index(node):] + [node]))
            return
        if node in done:
            return
        for dep in sorted(table.get(node, ())):
            if dep != node:
                visit(dep, path + [node])
        done.add(node)

    for node in sorted(table):
        visit(node, [])
    return found


class LayeringTest(unittest.TestCase):
    maxDiff = None

    def test_the_table_has_no_cycle(self):
        self.assertEqual(cycles(LAYERS), [])
        self.assertEqual(cycles({"a": {"b"}, "b": {"c"}, "c": {"a"}}), ["a -> b -> c -> a"])

    def test_every_include_runs_the_way_the_table_allows(self):
        files = list(sources())
        self.assertGreater(len(files), 100, "the sources were not found")
        self.assertEqual(wrong_way(files), [])

    def test_a_wrong_way_include_is_found(self):
        # The check itself, on a unit of lib that includes headers that exist:
        # lib may not reach base, and only a test reaches tests/.
        for rel, text, is_wrong in [("lib/Probe.cpp", '#include "base/trPrinters.h"\n', True),
                                    ("lib/Probe.cpp", '#include "tests/TestSupport.h"\n', True),
                                    ("lib/Probe_test.cpp", '#include "tests/TestSupport.h"\n', False),
                                    ("lib/Probe.cpp", '#include "platform/Status.h"\n', False)]:
            self.assertEqual(bool(wrong_way([rel], lambda _: text)), is_wrong, text)

    def test_every_link_runs_the_way_the_table_allows(self):
        # The targets and their link lines as CMake's file API describes them,
        # from a configuration of the tree of the test's own.
        cmake = shutil.which("cmake")
        self.assertIsNotNone(cmake, "cmake is missing")
        with tempfile.TemporaryDirectory() as build:
            query = os.path.join(build, ".cmake", "api", "v1", "query")
            os.makedirs(query)
            open(os.path.join(query, "codemodel-v2"), "w").close()
            done = subprocess.run([cmake, "-S", SOURCE, "-B", build, "-DBUILD_TESTING=ON"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            reply = os.path.join(build, ".cmake", "api", "v1", "reply")
            targets = []
            for name in glob.glob(os.path.join(reply, "target-*.json")):
                with open(name, encoding="utf-8") as f:
                    targets.append(json.load(f))
        self.assertGreater(len(targets), 10, "CMake described no targets")
        folder_of_artifact = {a["path"]: t["paths"]["source"] for t in targets for a in t.get("artifacts", [])}
        found = []
        for t in targets:
            # A target is of the top folder that defines it: what any folder
            # there may include, it may link.
            layer = top(t["paths"]["source"])
            is_test = t["name"].endswith("_tests") or "fixture" in t["name"].lower()
            ok = {top(x) for inner in LAYERS if top(inner) == layer for x in allowed(inner, is_test)}
            self.assertTrue(ok, f"{t['name']}: its folder {layer} has no entry in the table")
            for fragment in t.get("link", {}).get("commandFragments", []):
                # Makefiles name a library from the target's build folder, Ninja from the top.
                beside = os.path.normpath(os.path.join(t["paths"]["build"], fragment["fragment"]))
                source = folder_of_artifact.get(beside, folder_of_artifact.get(fragment["fragment"]))
                if fragment["role"] == "libraries" and source is not None and top(source) not in ok:
                    found.append(f"{t['name']} ({layer}) links {fragment['fragment']} ({source})")
        self.assertEqual(found, [])

    def test_the_units_of_lib_include_each_other_one_way(self):
        # The foundation is layered inside too: the log uses the utilities,
        # never the other way.
        graph = {}
        for rel in sources():
            if rel.startswith("lib/") and not TEST_FILE.search(rel):
                unit = rel.rsplit(".", 1)[0]
                graph.setdefault(unit, set()).update(
                    t.rsplit(".", 1)[0] for t in includes(rel) if t.startswith("lib/"))
        self.assertEqual(cycles(graph), [])

    def test_only_the_platform_includes_its_internal_headers(self):
        inside = [rel for rel in sources() if rel.startswith("platform/")]
        internal = {rel for rel in inside if rel.endswith(".h") and read(rel).startswith(MARK)}
        self.assertTrue(internal, "no header is marked internal")
        outside = [f"{rel} includes {h}" for rel in sources() if not rel.startswith("platform/")
                   for h in INCLUDE.findall(read(rel)) if h in internal]
        self.assertEqual(outside, [])


if __name__ == "__main__":
    unittest.main()
