"""The printing service's file and desktop members through `tulka stdio`:
the data folder rules, the dialogs' scripted answers, the clipboard and the
file manager, and the names that must reach nothing outside the data folder,
the documents folder and what the user chose."""
import base64
import ctypes
import json
import multiprocessing
import os
import random
import re
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tulkarpc import DIST, E_UNEXPECTED, Session  # noqa: E402


def data_folder():
    found = [d for d in os.listdir(DIST) if d.lower() == "data" and os.path.isdir(os.path.join(DIST, d))]
    return os.path.join(DIST, found[0]) if found else os.path.join(DIST, "Data")


class FileOperationsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tulka-files-")
        self.home = os.path.join(self.tmp, "home")
        self.docs = os.path.join(self.home, "Documents")
        self.outside = os.path.join(self.tmp, "outside")
        self.chosen = os.path.join(self.tmp, "chosen")
        for d in (self.docs, self.outside, self.chosen):
            os.makedirs(d)
        self.journal = os.path.join(self.tmp, "journal.jsonl")
        # Tests of several processes share the data folder: each works in a folder of its own.
        self.sub = "files_%d" % os.getpid()
        self.data = os.path.join(data_folder(), self.sub)
        shutil.rmtree(self.data, ignore_errors=True)
        self.s = None

    def start(self, files=(), cwd=None, file_size_limit=None):
        env = dict(os.environ, **{"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
               "TULKA_DESKTOP_JOURNAL": self.journal, "TULKA_DESKTOP_FILES": "\n".join(files)})
        self.s = Session(os.path.join(self.tmp, "registry"), env=env, cwd=cwd or self.tmp,
                         file_size_limit=file_size_limit)
        reply = self.s.request("create", progid="TulkaBase.ReportService")
        self.rs = reply["result"]["object"]

    def tearDown(self):
        if self.s:
            self.assertEqual(self.s.close(), 0)
        shutil.rmtree(self.data, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def call(self, member, *args):
        return self.s.call(self.rs, member, *args)

    def error(self, member, *args):
        reply = self.s.request("invoke", object=self.rs, member=member, kind="call", args=list(args))
        self.assertIn("error", reply, (member, args, reply))
        self.assertEqual(reply["error"]["code"], E_UNEXPECTED)
        return reply["error"]["message"]

    def name(self, *parts):
        return "\\".join((self.sub,) + parts)

    def put(self, relative, data):
        path = os.path.join(self.data, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def journal_entries(self, kind):
        if not os.path.exists(self.journal):
            return []
        with open(self.journal, encoding="utf-8") as f:
            return [e for e in map(json.loads, f) if e["kind"] == kind]

    def test_text_and_binary_files_in_the_data_folder(self):
        self.start()
        self.call("SaveTextFile", self.name("a", "b", "c.txt"), "中文")
        with open(os.path.join(self.data, "a", "b", "c.txt"), "rb") as f:
            self.assertEqual(f.read(), bytes.fromhex("E4B8ADE69687"))
        # Characters beyond the first plane are written as UTF-8 proper.
        self.call("SaveTextFile", self.name("emoji.txt"), "A😀")
        with open(os.path.join(self.data, "emoji.txt"), "rb") as f:
            self.assertEqual(f.read(), b"A\xf0\x9f\x98\x80")
        cases = [
            ("bom", b"\xef\xbb\xbfA", "A"),
            ("code page", b"\xd6\xd0", ""),
            ("pair unit by unit", b"\xed\xa0\xbd\xed\xb8\x80", "😀"),
            ("lone half", b"\xed\xa0\xbdA", ""),
            ("empty", b"", ""),
        ]
        for label, content, text in cases:
            self.put(label + ".txt", content)
            self.assertEqual(self.call("LoadTextFile", self.name(label + ".txt")), text, label)
        self.assertEqual(self.call("LoadTextFile", self.name("missing.txt")), "")
        # Two leading backslashes name a place in the data folder.
        self.put(os.path.join("srv", "x.txt"), b"unc")
        self.assertEqual(self.call("LoadTextFile", "\\\\" + self.name("srv", "x.txt")), "unc")

        self.call("SaveBinaryFile", self.name("bin", "x.bin"), base64.b64encode(b"\0\1\2\xff").decode())
        with open(os.path.join(self.data, "bin", "x.bin"), "rb") as f:
            self.assertEqual(f.read(), b"\0\1\2\xff")
        self.assertEqual(self.call("LoadBinaryFile", self.name("bin", "x.bin")), "AAEC/w==")
        self.assertEqual(self.call("LoadBinaryFile", self.name("bin", "none.bin")), "")
        self.assertEqual(self.error("SaveBinaryFile", self.name("bad.bin"), "QUJ"), "Uneven size in DecodeToStream.")
        self.assertFalse(os.path.exists(os.path.join(self.data, "bad.bin")))

        # Delete, move and copy stay in the data folder.
        self.assertIs(self.call("DeleteTextFile", self.name("missing.txt")), False)
        self.assertIs(self.call("DeleteTextFile", self.name("bom.txt")), True)
        self.assertFalse(os.path.exists(os.path.join(self.data, "bom.txt")))
        self.put("to.txt", b"old")
        self.call("MoveTextFile", self.name("empty.txt"), self.name("to.txt"))
        self.assertFalse(os.path.exists(os.path.join(self.data, "empty.txt")))
        with open(os.path.join(self.data, "to.txt"), "rb") as f:
            self.assertEqual(f.read(), b"")
        # A link inside the data folder to a file in it is deleted and moved as
        # the link: the file it names stays.
        self.put("day.txt", b"receipts")
        for link in ("current.txt", "latest.txt"):
            os.symlink("day.txt", os.path.join(self.data, link))
        self.assertIs(self.call("DeleteTextFile", self.name("current.txt")), True)
        self.call("MoveTextFile", self.name("latest.txt"), self.name("last.txt"))
        self.assertEqual([os.path.lexists(os.path.join(self.data, f)) for f in ("current.txt", "latest.txt")],
                         [False, False])
        self.assertEqual(os.readlink(os.path.join(self.data, "last.txt")), "day.txt")
        with open(os.path.join(self.data, "day.txt"), "rb") as f:
            self.assertEqual(f.read(), b"receipts")
        target = os.path.realpath(os.path.join(self.data, "copy.txt"))
        self.assertEqual(self.call("CopyFile", self.name("nothere.txt"), self.name("copy.txt")), target)
        self.assertFalse(os.path.exists(target))
        self.assertEqual(self.call("CopyFile", self.name("code page.txt"), self.name("copy.txt")), target)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"\xd6\xd0")

    def test_a_write_that_fails_keeps_the_file_as_it_was(self):
        old = self.put("stock.txt", b"kept content")
        os.chmod(old, 0o640)
        self.start(file_size_limit=1 << 16)  # a disk that is full after 64 KB (the registry fits)
        for member, content in (("SaveTextFile", "x" * 100000),
                                ("SaveBinaryFile", base64.b64encode(b"y" * 100000).decode())):
            for name in ("stock.txt", "new.txt"):
                message = self.error(member, self.name(name), content)
                self.assertIn("失败：File too large", message, (member, name))
        with open(old, "rb") as f:
            self.assertEqual(f.read(), b"kept content")
        self.assertEqual(sorted(os.listdir(self.data)), ["stock.txt"], "no new file, no temporary file")
        # A write that fits replaces the content and keeps the permissions.
        self.call("SaveTextFile", self.name("stock.txt"), "new content")
        with open(old, "rb") as f:
            self.assertEqual(f.read(), b"new content")
        self.assertEqual(os.stat(old).st_mode & 0o777, 0o640)

    def test_names_outside_the_allowed_folders_are_refused_and_nothing_is_created(self):
        secret = os.path.join(self.home, ".bashrc")
        with open(secret, "w") as f:
            f.write("secret")
        os.makedirs(self.data)
        os.symlink(self.outside, os.path.join(self.data, "out"))
        os.symlink(secret, os.path.join(self.data, "bashrc"))
        os.symlink(os.path.join(self.outside, "made.txt"), os.path.join(self.data, "dangling.txt"))
        self.start()
        escape = "..\\" * 12 + self.tmp.lstrip("/").replace("/", "\\") + "\\outside\\up.txt"
        refused = [
            ("SaveTextFile", [os.path.join(self.outside, "abs.txt"), "x"], "abs.txt"),
            ("SaveTextFile", [self.name("out", "through.txt"), "x"], "through.txt"),
            ("SaveTextFile", [self.name("dangling.txt"), "x"], "made.txt"),
            ("SaveTextFile", [self.name("new", "..", "out", "back.txt"), "x"], "back.txt"),
            ("SaveTextFile", [escape, "x"], "up.txt"),
            ("SaveBinaryFile", [self.name("out", "b.bin"), "QUJD"], "b.bin"),
            ("LoadTextFile", [secret], None),
            ("LoadTextFile", [self.name("bashrc")], None),
            ("LoadBinaryFile", [self.name("bashrc")], None),
            ("DeleteTextFile", [self.name("bashrc")], None),
            ("DeleteTextFile", [os.path.join(self.data, "to.txt")], None),
            ("MoveTextFile", [self.name("bashrc"), self.name("moved.txt")], None),
            ("CopyFile", [self.name("bashrc"), self.name("copied.txt")], None),
            ("CopyFile", [self.name("x.txt"), "..\\" + self.sub + "_copied.txt"], None),
            ("OpenDir", [self.name("out")], None),
            ("OpenDir", ["..\\"], None),
            ("SaveTextFile", [self.name("nul\u0000.txt"), "x"], None),
            ("SaveTextFile", [self.name("line\nbreak.txt"), "x"], None),
        ]
        for member, args, created in refused:
            message = self.error(member, *args)
            self.assertRegex(message, "拒绝访问", (member, args))
            if created:
                self.assertEqual([os.path.join(r, f) for r, _, fs in os.walk(self.tmp) for f in fs if f == created],
                                 [], (member, args))
        with open(secret) as f:
            self.assertEqual(f.read(), "secret")
        self.assertEqual(os.listdir(self.outside), [])
        self.assertFalse(os.path.exists(os.path.join(data_folder(), self.sub + "_copied.txt")))
        self.assertEqual(sorted(os.listdir(self.data)), ["bashrc", "dangling.txt", "out"])
        self.assertEqual(self.journal_entries("shellOpen"), [])

    def test_documents_folder_and_chosen_files_are_reachable(self):
        picked = os.path.join(self.chosen, "picked.txt")
        with open(picked, "w") as f:
            f.write("我选的")
        self.start(files=["", os.path.join(self.chosen, "saved"), picked])
        in_docs = os.path.join(self.docs, "report", "r.txt")
        self.call("SaveTextFile", in_docs, "文档")
        self.assertEqual(self.call("LoadTextFile", in_docs), "文档")
        # Before the dialog the file is out of reach; after it, that file and no other.
        saved = os.path.join(self.chosen, "saved.txt")
        self.error("SaveTextFile", saved, "x")
        self.assertEqual(self.call("GetSaveFileName", "报表.xls", "文本文件|*.txt|所有文件|*.*", "txt"), "")
        self.assertEqual(self.call("GetSaveFileName", "报表", "文本文件|*.txt;*.log|所有文件|*.*", "txt"), saved)
        self.call("SaveTextFile", saved, "保存")
        with open(saved, encoding="utf-8") as f:
            self.assertEqual(f.read(), "保存")
        self.error("SaveTextFile", os.path.join(self.chosen, "other.txt"), "x")
        self.assertEqual(self.call("GetOpenFileName", "文本文件|*.txt"), picked)
        self.assertEqual(self.call("LoadTextFile", picked), "我选的")
        self.assertEqual(self.call("GetOpenFileName", "文本文件|*.txt"), "")
        dialogs = self.journal_entries("fileDialog")
        self.assertEqual([d["detail"] for d in dialogs], [
            "save name=报表.xls ext=txt filters=文本文件:*.txt;所有文件:*.*",
            "save name=报表 ext=txt filters=文本文件:*.txt,*.log;所有文件:*.*",
            "open name= ext= filters=文本文件:*.txt",
            "open name= ext= filters=文本文件:*.txt",
        ])
        self.assertFalse(os.path.exists(os.path.join(self.chosen, "other.txt")))

    def test_existing_or_data_reads_the_current_folder_inside_the_allowed_folders(self):
        self.put("x.bin", b"data")
        name = self.sub + "_cwd.bin"
        with open(os.path.join(self.docs, name), "wb") as f:
            f.write(b"cwd")
        with open(os.path.join(self.tmp, name), "wb") as f:
            f.write(b"cwd")
        self.put(os.path.join("..", name), b"data")
        try:
            self.start(cwd=self.docs)
            self.assertEqual(base64.b64decode(self.call("LoadBinaryFile", name)), b"cwd")
            self.s.close()
            self.start(cwd=self.tmp)
            self.assertRegex(self.error("LoadBinaryFile", name), "拒绝访问")
            self.assertEqual(base64.b64decode(self.call("LoadBinaryFile", self.name("x.bin"))), b"data")
        finally:
            os.remove(os.path.join(data_folder(), name))

    def test_hidden_names_outside_the_data_folder_are_refused(self):
        autostart = os.path.join(self.home, ".config", "autostart")
        os.makedirs(autostart)
        # A hidden file chosen in a dialog stays out of reach too: the page
        # proposes the name the user is asked to save under.
        hidden = os.path.join(self.home, ".profile")
        self.start(files=[hidden])
        self.assertEqual(self.call("GetSaveFileName", ".profile", "所有文件|*.*", ""), hidden)
        for name in (os.path.join(self.docs, ".hidden", "x.txt"), os.path.join(self.docs, ".profile"),
                     os.path.join(self.docs, "a", "..", "..", ".bashrc"), hidden):
            self.assertRegex(self.error("SaveTextFile", name, "x"), "拒绝访问", name)
        self.assertEqual([f for _, _, fs in os.walk(self.home) for f in fs], [])
        # Hidden names inside the data folder are the data folder's own.
        self.call("SaveTextFile", self.name(".cache", "x.txt"), "kept")
        self.assertEqual(self.call("LoadTextFile", self.name(".cache", "x.txt")), "kept")
        self.s.close()
        # A documents folder that is hidden is none: it would open ~/.config to pages.
        with open(os.path.join(self.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/.config"\n')
        self.start()
        for member, args in (("SaveTextFile", [os.path.join(autostart, "x.desktop"), "[Desktop Entry]"]),
                             ("LoadTextFile", [os.path.join(self.home, ".config", "user-dirs.dirs")])):
            self.assertRegex(self.error(member, *args), "拒绝访问", member)
        self.assertEqual(os.listdir(autostart), [])

    def test_a_planted_hard_link_never_changes_the_file_outside(self):
        target = os.path.join(self.outside, "target.txt")
        with open(target, "wb") as f:
            f.write(b"outside")
        os.makedirs(self.data)
        os.link(target, os.path.join(self.data, "planted.txt"))
        self.start()
        self.call("SaveTextFile", self.name("planted.txt"), "new")
        self.call("SaveBinaryFile", self.name("planted.txt"), base64.b64encode(b"bytes").decode())
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"outside")
        self.assertEqual(os.stat(target).st_nlink, 1)
        with open(os.path.join(self.data, "planted.txt"), "rb") as f:
            self.assertEqual(f.read(), b"bytes")

    def test_a_killed_save_leaves_no_name_without_its_whole_content(self):
        content = os.urandom(3 << 20)
        text = base64.b64encode(content).decode()
        broken = []
        for kill in range(20):
            self.start()
            name = "new%d.bin" % kill
            path = os.path.join(self.data, name)
            self.s.send(json.dumps({"jsonrpc": "2.0", "id": 99, "method": "invoke", "params": {
                "object": self.rs, "member": "SaveBinaryFile", "kind": "call", "args": [self.name(name), text]}}))
            # Killed the moment the name appears, or later by every 5th: a
            # reader that comes then must find the content whole.
            deadline = time.monotonic() + 10
            while not os.path.exists(path) and time.monotonic() < deadline:
                pass
            if kill % 5 == 4:
                time.sleep(0.002)
            self.s.proc.kill()
            self.s.proc.wait()
            for f in (self.s.proc.stdin, self.s.proc.stdout):
                f.close()
            self.s = None
            with open(path, "rb") as f:
                if f.read() != content:
                    broken.append(name)
        print("%d of 20 kills left a name without its content" % len(broken), file=sys.stderr)
        self.assertEqual(broken, [])

    def test_a_load_must_fit_in_one_answer(self):
        bound = 32 * 1024 * 1024 - 4096  # the text of one answer
        largest = bound // 4 * 3  # bytes whose base64 text is the bound
        os.makedirs(self.data)
        for name, size in (("fits.bin", largest), ("over.bin", largest + 1), ("over.txt", bound + 1)):
            with open(os.path.join(self.data, name), "wb") as f:
                f.truncate(size)  # sparse: no disk is spent
        self.start()
        self.assertEqual(len(self.call("LoadBinaryFile", self.name("fits.bin"))), bound)
        for member, name, size, answer in (("LoadBinaryFile", "over.bin", largest + 1, bound + 4),
                                           ("LoadTextFile", "over.txt", bound + 1, bound + 1)):
            reply = self.s.request("invoke", object=self.rs, member=member, kind="call", args=[self.name(name)])
            self.assertIn("error", reply, (member, len(reply.get("result", ""))))
            self.assertIn("%d字节，读出的内容有%d字节，超过了一次应答的上限%d字节" % (size, answer, bound),
                          reply["error"]["message"])

    def test_folders_swapped_for_links_meanwhile_lead_nowhere_else(self):
        # A program of the user's swaps a folder of the data folder with a link
        # to a folder outside, again and again, while a page reads and writes
        # names in that folder.
        os.makedirs(os.path.join(self.data, "d"))
        with open(os.path.join(self.data, "d", "f.txt"), "w") as f:
            f.write("inside")
        with open(os.path.join(self.outside, "f.txt"), "w") as f:
            f.write("outside")
        os.symlink(self.outside, os.path.join(self.data, "l"))
        self.start()
        ini = self.s.request("create", progid="TulkaBase.IniFileService")["result"]["object"]
        self.s.call(ini, "Open", self.name("d", "r.ini"))
        swapper = multiprocessing.get_context("fork").Process(target=swap_forever, args=(
            os.path.join(self.data, "d"), os.path.join(self.data, "l")), daemon=True)
        swapper.start()
        reads_outside = 0
        copied = os.path.join(self.data, "c.txt")
        deadline = time.monotonic() + 120
        rounds = 0
        try:
            while rounds < 10000 and time.monotonic() < deadline:
                reply = self.s.request("invoke", object=self.rs, member="LoadTextFile", kind="call",
                                       args=[self.name("d", "f.txt")])
                reads_outside += reply.get("result") == "outside"
                self.s.request("invoke", object=self.rs, member="SaveTextFile", kind="call",
                               args=[self.name("d", "w%d.txt" % (rounds % 50)), "x"])
                self.s.request("invoke", object=ini, member="WriteInteger", kind="call", args=["S", "k", rounds])
                # A copy out of the folder, a move within it and a delete, in turns.
                member, args = [("CopyFile", [self.name("d", "f.txt"), self.name("c.txt")]),
                                ("MoveTextFile", [self.name("d", "w0.txt"), self.name("d", "m.txt")]),
                                ("DeleteTextFile", [self.name("d", "m.txt")])][rounds % 3]
                self.s.request("invoke", object=self.rs, member=member, kind="call", args=args)
                if member == "CopyFile" and os.path.exists(copied):
                    with open(copied) as f:
                        reads_outside += f.read() == "outside"
                    os.remove(copied)
                rounds += 1
        finally:
            swapper.kill()
            swapper.join()
        made_outside = sorted(os.listdir(self.outside))
        print("%d rounds: %d reads and %d files outside" % (rounds, reads_outside, len(made_outside) - 1),
              file=sys.stderr)
        self.assertEqual(rounds, 10000)
        self.assertEqual((reads_outside, made_outside), (0, ["f.txt"]))

    def test_desktop_members(self):
        os.makedirs(os.path.join(self.data, "folder"))
        self.start()
        self.call("OpenDir", self.name("folder"))
        self.assertRegex(self.error("OpenDir", self.name("none")), "不存在")
        self.assertEqual([e["text"] for e in self.journal_entries("shellOpen")],
                         [os.path.realpath(os.path.join(self.data, "folder"))])
        self.call("CopyTextToClipboard", "剪贴板 😀")
        self.assertEqual([e["text"] for e in self.journal_entries("clipboard")], ["剪贴板 😀"])
        self.assertIsNone(self.call("ProcessMessages"))
        # The spreadsheet is opened by the name as given, with the desktop's application.
        self.assertIsNone(self.call("OpenExcelFile", "/nowhere/报表.xls"))
        self.assertEqual(self.journal_entries("shellOpen")[-1]["text"], "/nowhere/报表.xls")
        self.assertRegex(self.call("GetVersionInfo"), r"^\d+\.\d+\.\d+\.\d+,TulkaBase$")
        # Bad pictures are refused before any window shows.
        self.assertEqual(self.error("TestReceiveImage", "QUJ"), "Uneven size in DecodeToStream.")
        self.assertRegex(self.error("TestReceiveImage", base64.b64encode(b"\x89PNG\r\n\x1a\nbroken").decode()),
                         "PNG")
        self.assertRegex(self.error("TestReceiveImage", base64.b64encode(b"GIF89a").decode()), "PNG")
        self.assertEqual(self.journal_entries("modal"), [])


def swap_forever(a, b):
    """Exchanges the entries `a` and `b` (a folder and a link) until killed."""
    libc = ctypes.CDLL(None, use_errno=True)
    at_fdcwd, rename_exchange = -100, 2
    while True:
        libc.renameat2(at_fdcwd, a.encode(), at_fdcwd, b.encode(), rename_exchange)


if __name__ == "__main__":
    unittest.main()
