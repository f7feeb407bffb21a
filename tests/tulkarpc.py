"""The one way tests talk to `tulka stdio`: a Session holds a container process
with a registry of its own, sends JSON-RPC 2.0 requests one a line and reads
the answers; the calls on objects are RpcCalls', shared with the WebSocket
clients."""
import json
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest

from rpccalls import RpcCalls

DIST = os.environ.get("TULKA_DIST_DIR") or os.path.join(os.path.dirname(__file__), "..", "build", "dist")
TULKA = os.path.join(DIST, "tulka")
E_UNEXPECTED = -2147418113  # 0x8000FFFF
NOBODY = 65534  # an ordinary user, for what root is not refused (files of mode 000)


class UserHome:
    """A temporary home of the ordinary user NOBODY, in a folder every user may enter."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        os.chmod(self.tmp.name, 0o755)
        self.path = os.path.join(self.tmp.name, "home")
        os.mkdir(self.path)
        os.chown(self.path, NOBODY, NOBODY)
        self.registry = os.path.join(self.path, "registry")

    def tulka(self, *args, user=NOBODY, **env):
        """Runs `tulka ARGS` in this home as `user` (None: as the test itself), no XDG_* settings."""
        environ = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        environ.update(HOME=self.path, TULKA_REGISTRY_DIR=self.registry, **env)
        ids = dict(user=user, group=user, extra_groups=[]) if user is not None else {}
        return subprocess.run([TULKA, *args], env=environ, capture_output=True, text=True, timeout=60,
                              cwd=self.path, **ids)

    def cleanup(self):
        os.chmod(self.path, 0o755)
        self.tmp.cleanup()


def printing_env(folder, **extra):
    """The environment of a container that prints on the PDF printer into
    folder/pdf, with a registry of its own in folder/registry and no CUPS."""
    env = dict(os.environ, TULKA_PDF_DIR=os.path.join(folder, "pdf"), TULKA_HEADLESS="1",
               TULKA_REGISTRY_DIR=os.path.join(folder, "registry"), **extra)
    env.pop("CUPS_SERVER", None)
    return env


class TemplatesCase(unittest.TestCase):
    """A copy of the built tree whose templates folder the test fills, and
    the environment that prints on the PDF printer into the test's folder."""
    prefix = "tulka-templates-"

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix=self.prefix)
        self.dist = os.path.join(self.tmp, "dist")
        shutil.copytree(DIST, self.dist, ignore=shutil.ignore_patterns("Data", "data"))
        self.templates = os.path.join(self.dist, "data", "Templates")
        os.makedirs(self.templates)
        self.pdfs = os.path.join(self.tmp, "pdf")
        self.env = printing_env(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write_template(self, name, template):
        path = os.path.join(self.templates, name + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(template, f, ensure_ascii=False, indent=1)
        return path


class Session(RpcCalls):
    def __init__(self, registry, tulka=TULKA, env=None, cwd=None, user=None, keep_stderr=False,
                 file_size_limit=None, headless=True):
        """keep_stderr: what the container writes there is read at close() into `stderr`.
        headless: the headless desktop, else the display that `env` names.
        file_size_limit: the largest file the container may write, in bytes, as a
        full disk would have it: writes beyond fail (EFBIG) instead of ending it."""
        env = dict(env or os.environ, TULKA_REGISTRY_DIR=registry, TULKA_HEADLESS="1" if headless else "0")

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, resource.RLIM_INFINITY))

        # Bytes both ways: a test may send lines that are no UTF-8.
        self.proc = subprocess.Popen([tulka, "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE if keep_stderr else None, env=env, cwd=cwd, user=user,
                                     preexec_fn=limit_file_size if file_size_limit else None)
        self.next_id = 1
        self.rest = b""
        self.stderr = ""

    def send(self, line):
        """One line as it stands: text goes as UTF-8, bytes unchanged."""
        self.proc.stdin.write(line.encode("utf-8") if isinstance(line, str) else line)
        self.proc.stdin.write(b"\n")
        self.proc.stdin.flush()

    def reply(self):
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("tulka stdio ended without an answer")
        return json.loads(line)

    def raw(self, line):
        self.send(line)
        return self.reply()

    def request(self, method, **params):
        msg = {"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}
        self.next_id += 1
        reply = self.raw(json.dumps(msg, ensure_ascii=False))
        self.last = reply
        return reply

    def close(self):
        """The exit code; what the container wrote that nobody read stays in `rest`."""
        self.proc.stdin.close()
        self.rest = self.proc.stdout.read()
        if self.proc.stderr:
            self.stderr = self.proc.stderr.read().decode("utf-8", "replace")
            self.proc.stderr.close()
        code = self.proc.wait(timeout=30)
        self.proc.stdout.close()
        return code
