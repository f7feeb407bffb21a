"""A second `tulka serve` on a port already held: one of the same user (the
unit and the autostart entry both started) leaves quietly with 0; one of
another user logged in meanwhile says why, in the log and in a desktop
notification too, and ends with the status the unit does not restart on,
whatever that user's desktop lacks; another program's port is an error."""
import os
import socket
import subprocess
import tempfile
import unittest

from bridgefixture import DIST, TULKA, Server
from waylandfixture import BareBus

NOTIFICATIONS = os.path.join(os.path.dirname(os.path.abspath(DIST)), "tests", "fixtures", "NotificationService")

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
                    out = self.serve(port, env, user)
                    self.assertEqual(out.returncode, code, out.stderr)
                    self.assertEqual(out.stdout, "")
                    if said:
                        self.assertIn(said, out.stderr)
                    else:
                        self.assertEqual(out.stderr, "")
            # What the other user's desktop shows: the same words, once, on
            # a bus of that user's own; a desktop without a notification
            # service, or one that never answers, keeps the exit as it was.
            shown = ["tulka", "tulka cannot serve this session's pages",
                     held[len("tulka serve: "):] + " (or the administrator gives the users ports of their own)", "2"]
            for n, (desktop, service) in enumerate([
                ("a notification service", {}),
                ("no notification service", None),
                ("a service that never answers", {"TULKA_TEST_NOTIFY_SILENT": "1"}),
            ]):
                with self.subTest(desktop=desktop):
                    folder = os.path.join(home, "run", "bus%d" % n)
                    os.mkdir(folder)
                    os.chown(folder, NOBODY, NOBODY)
                    bus = BareBus(folder, user=NOBODY)
                    env = dict(other_user, DBUS_SESSION_BUS_ADDRESS=bus.address)
                    fixture = None
                    try:
                        if service is not None:
                            fixture = subprocess.Popen([NOTIFICATIONS], env=dict(env, **service), stdout=subprocess.PIPE,
                                                       text=True, user=NOBODY, group=NOBODY, extra_groups=[])
                            self.assertEqual(fixture.stdout.readline(), "ready\n")
                        # The wait for the desktop is bounded well below a
                        # call's default time-out of 25 s.
                        out = self.serve(first.port, env, NOBODY, timeout=10)
                        self.assertEqual(out.returncode, 3, out.stderr)
                        self.assertIn(held, out.stderr)
                    finally:
                        if fixture:
                            fixture.terminate()
                            lines = fixture.communicate(timeout=10)[0].splitlines()
                        bus.stop()
                    if fixture:
                        self.assertEqual([line.split("\t") for line in lines], [shown])
            with open(os.path.join(home, ".local/share/tulka/Data/tulka.elf"), "rb") as f:
                self.assertIn(held, f.read().decode("gbk", "replace"))
            program.close()
            self.assertTrue(first.alive())
        finally:
            self.assertEqual(first.stop(), 0)
            tmp.cleanup()

    def serve(self, port, env, user, timeout=30):
        ids = dict(user=user, group=user, extra_groups=[]) if user else {}
        return subprocess.run([TULKA, "serve", "--port", str(port)], env=env, capture_output=True, text=True,
                              timeout=timeout, **ids)


if __name__ == "__main__":
    unittest.main()
