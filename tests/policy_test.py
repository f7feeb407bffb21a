"""The administrator's policy (/etc/tulka, here TULKA_POLICY_DIR): origins it
lists are served without a question and the user cannot change them, its
bridge settings stand above the user's, and a file that does not parse is
named with its line and ignored as a whole."""
import os
import socket
import subprocess
import tempfile
import unittest

from bridgefixture import TULKA, Refused, Server

HELLO = "中文"  # what ReportService.Hello answers


def hive(*values, key="Software\\Wendo\\Tulka\\Bridge\\Origins"):
    return "; the shop chain's tills\n[%s]\n%s\n" % (key, "\n".join(values))


class PolicyTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.policy = os.path.join(self.tmp.name, "policy")
        os.mkdir(self.policy)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.policy, name), "w") as f:
            f.write(text)

    def test_origins_of_the_policy(self):
        self.write("20-half.reg", hive('"https://half.example"=dword:1', '"https://bad.example"=maybe'))
        s = Server(origins=["https://user.example", "https://blocked.example"],
                   extra_env={"TULKA_POLICY_DIR": self.policy})
        try:
            # Written while the server runs: read at each connection.
            self.write("10-chain.reg", hive('"HTTPS://Shop.Example:443/"=dword:00000001',
                                            '"https://blocked.example"=dword:0'))
            self.write("notes.txt", "not a policy file")
            for origin, served in [("https://shop.example", True), ("https://user.example", True),
                                   ("https://blocked.example", False), ("https://half.example", False)]:
                with self.subTest(origin=origin):
                    if served:
                        ws = s.connect(origin=origin, token=None)
                        self.assertEqual(ws.call(ws.create("TulkaBase.ReportService"), "Hello"), HELLO)
                        ws.close()
                    else:
                        with self.assertRaises(Refused) as e:
                            s.connect(origin=origin, token=None)
                        self.assertEqual(e.exception.status, 403)
            user = os.path.join(s.registry, "HKEY_CURRENT_USER.reg")
            chain = os.path.join(self.policy, "10-chain.reg")
            listed = s.tulka("origins", "list")
            self.assertEqual(listed.stdout.splitlines(), ["denied https://blocked.example (%s)" % chain,
                                                          "allowed https://shop.example (%s)" % chain,
                                                          "allowed https://user.example (%s)" % user])
            broken = ("tulka: the administrator's settings %s/20-half.reg: the hive is damaged at line 4: "
                      "that file is ignored as a whole\n" % self.policy)
            self.assertEqual(listed.stderr, broken)
            # What the administrator lists, the user cannot change.
            for verb, origin, was in [("deny", "https://shop.example", "allowed"),
                                      ("allow", "https://blocked.example", "denied")]:
                out = s.tulka("origins", verb, origin)
                self.assertEqual((out.returncode, out.stderr),
                                 (1, broken + "tulka origins: %s is %s by the administrator (%s); only they can "
                                  "change that\n" % (origin, was, chain)))
        finally:
            self.assertEqual(s.stop(), 0)
        self.assertIn(broken, "".join(s.stderr))

    def test_bridge_settings_of_the_policy_stand_above_the_user_s(self):
        ports = []
        for _ in range(2):
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                ports.append(probe.getsockname()[1])
        self.write("10-chain.reg", hive('"Port"=dword:%08x' % ports[0], key="Software\\Wendo\\Tulka\\Bridge"))
        registry = os.path.join(self.tmp.name, "registry")
        os.mkdir(registry)
        with open(os.path.join(registry, "HKEY_CURRENT_USER.reg"), "w") as f:
            f.write(hive('"Port"=dword:%08x' % ports[1], key="Software\\Wendo\\Tulka\\Bridge"))
        env = dict(os.environ, TULKA_POLICY_DIR=self.policy, TULKA_REGISTRY_DIR=registry,
                   XDG_RUNTIME_DIR=self.tmp.name, TULKA_HEADLESS="1")
        proc = subprocess.Popen([TULKA, "serve"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        try:
            self.assertEqual(proc.stdout.readline(), "tulka serve: listening on ws://127.0.0.1:%d/\n" % ports[0])
        finally:
            proc.terminate()
            self.assertEqual(proc.wait(timeout=10), 0)
            proc.stdout.close()
            proc.stderr.close()


if __name__ == "__main__":
    unittest.main()
