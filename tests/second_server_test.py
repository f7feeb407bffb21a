"""A second `tulka serve` on a port already held: one of the same user (the
unit and the autostart entry both started) leaves quietly with 0; one of
another user logged in meanwhile says why, in the log too, and ends with the
status the unit does not restart on; another program's port is an error."""
import os
import socket
import subprocess
import tempfile
import unittest

from bridgefixture import TULKA, Server

NOBODY = 65534


class SecondServerTest(unittest.TestCase):
    def test_a_port_already_held(self):
        first = Server()
        tmp = tempfile.TemporaryDirectory()
        try:
            os.chmod(tmp.name, 0o755)
            home = os.path.join(tmp.name, "home")
            os.makedirs(os.path.join(home, "run"), mode=0o700)
            subprocess.run(["chown", "-R", "%d:%d" % (NOBODY, NOBODY), home], check=True)
            other_user = {"HOME": home, "XDG_RUNTIME_DIR": os.path.join(home, "run"),
                          "TULKA_REGISTRY_DIR": os.path.join(home, "registry"), "TULKA_HEADLESS": "1",
                          "PATH": os.environ["PATH"]}
            program = socket.socket()
            program.bind(("127.0.0.1", 0))
            program.listen()
            held = ("tulka serve: 127.0.0.1:%d is held by the tulka serve of another user logged in on this machine; "
                    "the pages of this session cannot be served until that user logs out" % first.port)
            for who, port, env, user, code, said in [
                ("the same user", first.port, first.env, None, 0, ""),
                ("another user", first.port, other_user, NOBODY, 3, held),
                ("another program", program.getsockname()[1], first.env, None, 1, "Address already in use"),
            ]:
                with self.subTest(who=who):
                    ids = dict(user=user, group=user, extra_groups=[]) if user else {}
                    out = subprocess.run([TULKA, "serve", "--port", str(port)], env=env, capture_output=True,
                                         text=True, timeout=30, **ids)
                    self.assertEqual(out.returncode, code, out.stderr)
                    self.assertEqual(out.stdout, "")
                    if said:
                        self.assertIn(said, out.stderr)
                    else:
                        self.assertEqual(out.stderr, "")
            with open(os.path.join(home, ".local/share/tulka/Data/tulka.elf"), "rb") as f:
                self.assertIn(held, f.read().decode("gbk", "replace"))
            program.close()
            self.assertTrue(first.alive())
        finally:
            self.assertEqual(first.stop(), 0)
            tmp.cleanup()


if __name__ == "__main__":
    unittest.main()
