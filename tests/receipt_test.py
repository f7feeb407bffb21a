"""Receipts through ReportService.PosPrint into TicketPrint.dll, out to a
pseudo-terminal standing in for a serial printer and to a raw queue of a
throwaway cupsd, decoded back from ESC/POS; the printer's status over the
two-way link; devices that are absent, busy, slow or stop answering."""
import fcntl
import glob
import os
import re
import pty
import select
import socket
import struct
import subprocess
import sys
import threading
import time
import tty
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import cupsfixture  # noqa: E402
import escpos  # noqa: E402
from posfixture import DistCase, session  # noqa: E402
from tulkarpc import Session  # noqa: E402

MASTER = [("店名", 1, "文多超市"), ("单号", 1, "A20240102-0001"), ("日期", 2, "2024-01-02 09:30:15"),
          ("收银员", 1, "张三"), ("合计", 1, "38.50"), ("实收", 1, "50.00"), ("找零", 1, "11.50")]
ITEMS = [("可口可乐 330ml", "2", "3.00", "6.00"), ("农夫山泉矿泉水550ml特惠装", "1", "2.00", "2.00"),
         ("苹果（红富士）", "1.5", "20.00", "30.00"), ("塑料袋", "1", "0.50", "0.50")]


def fill_dataset(s, rs, items=ITEMS, **master):
    s.call(rs, "ClearDataset")
    s.call(rs, "AddDataTable", "master")
    for name, kind, _ in MASTER:
        s.call(rs, "AddDataColumn", 0, name, kind)
    s.call(rs, "AddDataRow", 0)
    for c, (name, _, value) in enumerate(MASTER):
        s.call(rs, "SetRowStr", 0, 0, c, master.get(name, value))
    s.call(rs, "AddDataTable", "items")
    for name in ["品名", "数量", "单价", "金额"]:
        s.call(rs, "AddDataColumn", 1, name, 1)
    for r, row in enumerate(items):
        s.call(rs, "AddDataRow", 1)
        for c, value in enumerate(row):
            s.call(rs, "SetRowStr", 1, r, c, value)


def STRIPES(x, y):
    """Black and white squares of 16 pixels."""
    return (x // 16 + y // 16) % 2 == 1


def write_png(path, width, height, black):
    """A grey PNG whose pixel (x, y) is black where black(x, y)."""
    rows = b"".join(b"\0" + bytes(0 if black(x, y) else 255 for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, timeout=60).stdout


def pdf_words(pdf):
    """The words pdftotext finds on the first page, with their boxes in points."""
    html = run("pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-").decode()
    return [(w, float(a), float(b), float(c), float(d)) for a, b, c, d, w in re.findall(
        r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', html)]


def pdf_grey(pdf, folder, dpi):
    """The first page as rows of grey levels (0 black), drawn at `dpi`."""
    run("pdftoppm", "-gray", "-r", str(dpi), "-f", "1", "-l", "1", "-singlefile", pdf, os.path.join(folder, "page"))
    with open(os.path.join(folder, "page.pgm"), "rb") as f:
        data = f.read()
    magic, width, height, _, pixels = data.split(maxsplit=4)
    width, height = int(width), int(height)
    return [pixels[y * width:(y + 1) * width] for y in range(height)]


class Pty:
    """A pseudo-terminal: the module opens the slave as its serial printer."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)

    def drain(self, idle=0.3, limit=10.0):
        out, end = bytearray(), time.monotonic() + limit
        while time.monotonic() < end:
            r, _, _ = select.select([self.master], [], [], idle)
            if not r:
                break
            try:
                out += os.read(self.master, 65536)
            except BlockingIOError:
                pass
        return bytes(out)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Reading(threading.Thread):
    """Takes what arrives on a file descriptor or socket, at most `rate` bytes a
    second (a printer as slow as its line), until the end or until stopped."""

    def __init__(self, read, rate=None):
        super().__init__(daemon=True)
        self.read, self.rate, self.data = read, rate, bytearray()
        self.stopping = threading.Event()
        self.start()

    def run(self):
        start = time.monotonic()
        while not self.stopping.is_set():
            if self.rate and len(self.data) > self.rate * (time.monotonic() - start):
                time.sleep(0.01)
                continue
            try:
                chunk = self.read(64 if self.rate else 65536)
            except OSError:  # closed by the test
                break
            if chunk is None:
                continue
            if not chunk:
                break
            self.data += chunk

    def stop(self):
        self.stopping.set()
        self.join(10)
        return bytes(self.data)


def pty_reader(p):
    def read(n):
        if not select.select([p.master], [], [], 0.05)[0]:
            return None
        try:
            return os.read(p.master, n)
        except BlockingIOError:
            return None
    return read


class FakePrinter:
    """A two-way printer on a pseudo-terminal: answers each DLE EOT n with
    `answers[n]` (after `before_answer[n]`, bytes it sends unasked), having
    first put `stale` in the input, as a late answer or an automatic status
    would be there."""

    def __init__(self, pty, answers, stale=b"", before_answer=None):
        self.pty, self.answers, self.before = pty, answers, before_answer or {}
        self.queries, self.done = [], threading.Event()
        if stale:
            os.write(pty.master, stale)
            time.sleep(0.05)  # in the slave's input before the module opens it
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        got = b""
        while not self.done.is_set():
            if not select.select([self.pty.master], [], [], 0.05)[0]:
                continue
            got += os.read(self.pty.master, 64)
            while len(got) >= 3 and got.startswith(b"\x10\x04"):
                n, got = got[2], got[3:]
                self.queries.append(n)
                os.write(self.pty.master, self.before.get(n, b"") + bytes([self.answers[n]]))

    def stop(self):
        """The queries the printer was asked, in order."""
        self.done.set()
        self.thread.join()
        return self.queries


class Listener:
    """A printer's raw port on loopback: each connection's bytes are one job,
    kept in `path` as well."""

    def __init__(self, path, receive_buffer=None):
        self.path = path
        self.sock = socket.socket()
        if receive_buffer:  # inherited by the accepted connection
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(30)
        self.port = self.sock.getsockname()[1]

    def job(self):
        conn, _ = self.sock.accept()
        conn.settimeout(30)
        data = bytearray()
        with conn:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
        with open(self.path, "wb") as f:
            f.write(data)
        return bytes(data)

    def reset_after(self, count):
        """Takes `count` bytes of a job, then resets the connection (RST)."""
        conn, _ = self.sock.accept()
        conn.settimeout(30)
        got = 0
        while got < count:
            chunk = conn.recv(count - got)
            if not chunk:
                break
            got += len(chunk)
        time.sleep(0.2)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()

    def close(self):
        self.sock.close()


class JobServer:
    """A network printer's raw port that takes any number of jobs at once,
    each connection one job; `jobs` are their bytes."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.jobs, self.lock = [], threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.take, args=(conn,), daemon=True).start()

    def take(self, conn):
        data = bytearray()
        with conn:
            conn.settimeout(30)
            while chunk := conn.recv(65536):
                data += chunk
        with self.lock:
            self.jobs.append(bytes(data))

    def count(self, expected, within=10):
        """How many jobs came, once `expected` came or `within` seconds passed:
        a job is taken whole when its connection closes, after its sender is done."""
        end = time.monotonic() + within
        while len(self.jobs) < expected and time.monotonic() < end:
            time.sleep(0.02)
        return len(self.jobs)

    def close(self):
        self.sock.close()


def read_only(folder, beside, dist):
    """A `tulka` of `dist` that sees `folder` read-only (a bind mount of its
    own), as a script in `beside`."""
    tulka = os.path.join(dist, "tulka")
    wrapper = os.path.join(beside, "tulka-read-only")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\nexec unshare -m sh -c \'mount -o bind,ro "$0" "$0" && exec "$1" "$2"\' "%s" "%s" "$@"\n'
                % (folder, tulka))
    os.chmod(wrapper, 0o755)
    return wrapper


class ReceiptTest(DistCase):
    def setUp(self):
        super().setUp()
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            self.assertEqual(s.close(), 0)

    def configure(self, layout=(), **printer):
        with open(os.path.join(self.settings, "TicketPrint.ini"), "w") as f:
            f.write("[Printer]\n" + "".join("%s=%s\n" % kv for kv in printer.items()))
            f.write("[Layout]\n" + "".join("%s=%s\n" % kv for kv in dict(layout).items()))

    def open(self, **env):
        s = session(self.settings, self.dist, **env)
        self.sessions.append(s)
        rs = s.request("create", progid="TulkaBase.ReportService")["result"]["object"]
        pos = s.request("create", progid="TulkaBase.PosService")["result"]["object"]
        bill = s.request("invoke", object=pos, member="BillPrintService", kind="get")["result"]["object"]
        return s, rs, bill

    def check_receipt(self, data, width):
        events = escpos.decode(data)
        lines = escpos.lines(events)
        self.assertEqual(events[0], ("init",))
        self.assertEqual(lines[0], "文多超市")
        for line, columns in escpos.printed(data):
            self.assertLessEqual(columns, width, line)
        text = "\n".join(lines)
        for name, _, _, amount in ITEMS:
            self.assertIn(name[:6], text)
        for label, value in [("合计", "38.50"), ("实收", "50.00"), ("找零", "11.50")]:
            line = next(l for l in lines if l.startswith(label))
            self.assertTrue(line.endswith(value), line)
        self.assertIn("收银员：张三", lines)
        self.assertIn("日期：2024-01-02 09:30:15", lines)
        self.assertIn(("barcode", "A20240102-0001"), events)
        self.assertIn("谢谢惠顾，欢迎再次光临", lines)
        kinds = [e[0] for e in events]
        self.assertLess(kinds.index("barcode"), kinds.index("cut"))
        return events

    def test_receipt_to_a_serial_printer(self):
        p = Pty()
        self.addCleanup(p.close)
        self.configure(Port="serial:%s?baud=19200" % p.path, Paper="58", OpenDrawer="1")
        s, rs, bill = self.open()
        fill_dataset(s, rs)
        self.assertIs(s.call(rs, "PosPrint", "", False), True)
        events = self.check_receipt(p.drain(), 32)
        self.assertEqual(events[-1][0], "drawer")
        self.assertEqual([e[0] for e in events[-3:]], ["feed", "cut", "drawer"])
        self.assertEqual(s.call(rs, "GetPosPrintCount"), 1)
        # The count is kept in the module's settings, for the next start.
        with open(os.path.join(self.settings, "TicketPrint.ini")) as f:
            self.assertIn("Count=1", f.read())
        # The page's test print and drawer, through the same link.
        s.call(bill, "TestPrint")
        events = escpos.decode(p.drain())
        self.assertIn("打印测试", escpos.lines(events))
        self.assertIn(("barcode", "TULKA-TEST"), events)
        s.call(bill, "OpenDrawer")
        self.assertEqual(escpos.decode(p.drain()), [("drawer", 0, 25, 250)])
        self.assertEqual(s.call(bill, "PrintCount"), 1)  # tests are not receipts

    def test_receipt_of_three_tables_and_design(self):
        p = Pty()
        self.addCleanup(p.close)
        self.configure(Port="serial:" + p.path, Paper="80")
        s, rs, bill = self.open()
        self.assertEqual(s.call(rs, "GetPosPrintCount"), 0)  # loads the module first
        fill_dataset(s, rs)
        s.call(rs, "AddDataTable", "deposits")
        s.call(rs, "AddDataColumn", 2, "押金项目", 1)
        s.call(rs, "AddDataColumn", 2, "金额", 1)
        s.call(rs, "AddDataRow", 2)
        s.call(rs, "SetRowStr", 2, 0, 0, "周转箱")
        s.call(rs, "SetRowStr", 2, 0, 1, "20.00")
        # From the saved files, the third table as a second detail section.
        self.assertIs(s.call(rs, "MultiTablePosPrint", "", False, 3), True)
        lines = escpos.lines(escpos.decode(p.drain()))
        self.assertTrue(any(l.startswith("押金项目") for l in lines), lines)
        self.assertTrue(any(l.startswith("周转箱") and l.endswith("20.00") for l in lines), lines)
        self.assertTrue(any(l.startswith("塑料袋") for l in lines), lines)
        # Design: the layout written out whole, a preview beside it, nothing printed.
        self.assertIs(s.call(rs, "PosPrint", "", True), True)
        self.assertEqual(p.drain(), b"")
        ini = os.path.join(self.settings, "TicketPrint.ini")
        with open(ini) as f:
            text = f.read()
        for key in ["TitleField=店名", "BarcodeField=单号", "Footer=谢谢惠顾，欢迎再次光临", "Port=serial:"]:
            self.assertIn(key, text)
        with open(ini + ".preview.txt") as f:
            self.assertEqual(f.readline(), "文多超市\n")
        self.assertEqual(s.call(rs, "GetPosPrintCount"), 1)  # the design printed nothing
        # A name that holds a drawer kick and a line break prints them as blanks.
        fill_dataset(s, rs, ITEMS + [("赠品\x1bp\x00\x19\x19\r\n卡", "1", "0.00", "0.00")])
        self.assertIs(s.call(rs, "PosPrint", "", False), True)
        events = escpos.decode(p.drain())
        self.assertNotIn("drawer", [e[0] for e in events])
        self.assertTrue(any(l.startswith("赠品 p     卡") for l in escpos.lines(events)), escpos.lines(events))

    def test_receipt_through_a_raw_cups_queue_and_port_9100(self):
        # A network receipt printer: a loopback listener that keeps what it gets
        # in an output file, reached through a raw queue and then directly.
        printer = Listener(os.path.join(self.tmp.name, "printer.out"))
        self.addCleanup(printer.close)
        folder = os.path.join(self.tmp.name, "cups")
        server = cupsfixture.start(folder)
        self.addCleanup(cupsfixture.stop, folder)
        subprocess.run(["lpadmin", "-h", server, "-p", "tulka-raw", "-E", "-v",
                        "socket://127.0.0.1:%d" % printer.port], check=True, capture_output=True, timeout=30)
        self.configure(Port="cups:tulka-raw", Paper="80", Profile="gbk")
        s, rs, bill = self.open(CUPS_SERVER=server)
        fill_dataset(s, rs)
        self.assertIs(s.call(rs, "PosPrint", "", False), True)
        data = printer.job()
        self.assertIn(b"\x1c&", data)  # Chinese mode on, for this profile
        self.check_receipt(data, 48)
        status = s.call(bill, "Status")
        self.assertTrue(status.startswith("打印队列<tulka-raw>："), status)
        self.assertIn("只能知道队列的状态", status)
        # The same printer on its own raw port.
        self.configure(Port="tcp:127.0.0.1:%d" % printer.port, Paper="80")
        self.assertIs(s.call(rs, "PosPrint", "", False), True)
        self.check_receipt(printer.job(), 48)

    def test_status_over_the_serial_link(self):
        p = Pty()
        self.addCleanup(p.close)
        self.configure(Port="serial:%s?timeout=500" % p.path)
        s, rs, bill = self.open()
        ok = {1: 0x12, 2: 0x12, 3: 0x12, 4: 0x12}
        # Answers to DLE EOT 1 (printer), 2 (offline cause), 3 (error cause), 4 (paper).
        cases = [
            ({}, b"", "联机"),
            ({1: 0x1A}, b"", "脱机"),
            ({2: 0x16}, b"", "联机；上盖打开"),
            ({1: 0x1A, 2: 0x32, 4: 0x72}, b"", "脱机；缺纸"),
            ({4: 0x1E}, b"", "联机；纸将用尽"),
            ({1: 0x1A, 2: 0x52, 3: 0x1A}, b"", "脱机；切刀错误"),
            ({1: 0x1A, 2: 0x52, 3: 0x32}, b"", "脱机；不可恢复的错误"),
            ({1: 0x1A, 2: 0x52, 3: 0x52}, b"", "脱机；可自动恢复的错误（如打印头过热）"),
            ({1: 0x1A, 2: 0x52}, b"", "脱机；发生错误"),
            # A late answer of an earlier query, and an automatic status block
            # (ASB) the printer sent by itself, wait in the input first.
            ({1: 0x1A, 2: 0x16}, b"\x12", "脱机；上盖打开"),
            ({1: 0x1A, 2: 0x16}, b"\x14\x00\x00\x0f", "脱机；上盖打开"),
        ]
        for answers, stale, text in cases:
            with self.subTest(text=text, stale=stale):
                printer = FakePrinter(p, {**ok, **answers}, stale)
                self.assertEqual(s.call(bill, "Status"), text)
                self.assertEqual(printer.stop(), [1, 2, 3, 4])
        # An automatic status block arriving between a query and its answer is
        # no answer.
        printer = FakePrinter(p, {**ok, 2: 0x16}, before_answer={2: b"\x10\x00\x00\x0f"})
        self.assertEqual(s.call(bill, "Status"), "联机；上盖打开")
        printer.stop()
        # A printer that says nothing: a bounded wait, then the reason.
        start = time.monotonic()
        with self.assertRaises(RuntimeError) as e:
            s.call(bill, "Status")
        self.assertEqual(e.exception.args[0], "打印机<%s>没有应答状态查询（DLE EOT 1）" % p.path)
        self.assertLess(time.monotonic() - start, 3)
        p.drain()

    def last_error(self, s, bill):
        return s.request("invoke", object=bill, member="LastError", kind="get")["result"]

    def test_lines_fit_by_the_printers_bytes(self):
        # Narrow in Unicode, two bytes and two columns in the printer's Chinese font.
        items = [("纸巾×10包", "1", "12.90", "12.90"), ("拿铁·大杯", "2", "15.00", "30.00"),
                 ("温度计±0.5°", "1", "25.00", "25.00"), ("Café Crème", "1", "18.00", "18.00"),
                 ("Müsli ü", "1", "9.90", "9.90"), ("Водка Столичная", "1", "99.00", "99.00")]
        p = Pty()
        self.addCleanup(p.close)
        s, rs, bill = self.open()
        for paper, width in [("58", 32), ("80", 48)]:
            for profile in ["gb18030", "gbk"]:
                with self.subTest(paper=paper, profile=profile):
                    self.configure(Port="serial:" + p.path, Paper=paper, Profile=profile)
                    fill_dataset(s, rs, items)
                    self.assertIs(s.call(rs, "PosPrint", "", False), True, self.last_error(s, bill))
                    printed = escpos.printed(p.drain())
                    for line, columns in printed:
                        self.assertLessEqual(columns, width, line)
                    lines = [l for l, _ in printed]
                    for name, _, _, amount in items:
                        at = next(i for i, l in enumerate(lines) if l.startswith(name))
                        # A name too long for its column has its values on the line below.
                        self.assertTrue(lines[at].endswith(amount) or lines[at + 1].endswith(amount), lines[at:at + 2])
                    self.assertTrue(next(l for l in lines if l.startswith("纸巾×10包")).endswith("12.90"))

    def test_codes_on_the_paper_or_left_out_with_the_reason(self):
        # The bill number as the shortest Code 128 at a module width the head
        # prints; a number the symbol cannot take leaves the receipt whole.
        p = Pty()
        self.addCleanup(p.close)
        s, rs, bill = self.open()
        long_code = "20270104-POS01-000123"
        cases = [
            ("58", long_code, long_code, ""),
            ("80", long_code, long_code, ""),
            ("58", "销-20270104-0001", None, "小票已打印，没有条码：条码内容“销-20270104-0001”只能含ASCII字符"),
            ("80", "X" * 300, None, "小票已打印，没有条码：条码内容长度300不对：应为1到253个字符"),
            ("58", "ABCDEFGHIJ" * 4, None,
             "小票已打印，没有条码：条码“%s”太宽：最窄也要475点，打印宽度只有384点" % ("ABCDEFGHIJ" * 4)),
        ]
        for paper, number, code, error in cases:
            with self.subTest(paper=paper, number=number[:30]):
                self.configure(Port="serial:" + p.path, Paper=paper)
                fill_dataset(s, rs, 单号=number)
                self.assertIs(s.call(rs, "PosPrint", "", False), True, self.last_error(s, bill))
                self.assertEqual(self.last_error(s, bill), error)
                events = escpos.decode(p.drain())
                barcodes = [e for e in events if e[0] in ("barcode", "barcode-dots")]
                if code:
                    self.assertEqual(barcodes[0], ("barcode", code))
                    self.assertLessEqual(barcodes[1][1], 384 if paper == "58" else 576)
                else:
                    self.assertEqual(barcodes, [])
                lines = escpos.lines(events)
                self.assertIn("谢谢惠顾，欢迎再次光临", lines)
                self.assertTrue(any(l.startswith("合计") and l.endswith("38.50") for l in lines), lines)
                self.assertEqual([e[0] for e in events[-2:]], ["feed", "cut"])

    def test_the_euro_sign(self):
        # The data set holds it (the system's code page has it); the printer
        # gets it in its profile's bytes, or the receipt is refused.
        p = Pty()
        self.addCleanup(p.close)
        s, rs, bill = self.open()
        items = ITEMS + [("欧洲巧克力 €2.50", "1", "18.00", "18.00")]
        self.configure(Port="serial:" + p.path, Profile="gb18030")
        fill_dataset(s, rs, items)
        self.assertIs(s.call(rs, "PosPrint", "", False), True, self.last_error(s, bill))
        data = p.drain()
        self.assertIn("欧洲巧克力 €2.50".encode("gb18030"), data)
        self.assertTrue(any(l.startswith("欧洲巧克力 €2.50") for l in escpos.lines(escpos.decode(data))))
        for profile in ["gbk", "ascii"]:
            with self.subTest(profile=profile):
                self.configure(Port="serial:" + p.path, Profile=profile)
                self.assertIs(s.call(rs, "PosPrint", "", False), False)
                self.assertEqual(self.last_error(s, bill), "文字“%s”无法用%s编码打印" % (
                    "€" if profile == "gbk" else "文", profile.upper()))
                self.assertEqual(p.drain(), b"")

    def test_slow_printers_get_the_whole_receipt(self):
        # A network printer that takes its bytes at the pace of a serial line:
        # the time-out bounds a silence, not the job.
        write_png(os.path.join(self.settings, "logo.png"), 576, 130, STRIPES)
        for rate in [960, 2048]:
            with self.subTest(rate=rate):
                # A small window: the bytes come in turns of about a kilobyte.
                printer = Listener(os.path.join(self.settings, "slow.out"), receive_buffer=1024)
                self.addCleanup(printer.close)
                self.configure(Port="tcp:127.0.0.1:%d" % printer.port, Paper="80", layout={"Logo": "logo.png"})
                s, rs, bill = self.open()
                fill_dataset(s, rs)
                readings = []

                def serve():
                    conn, _ = printer.sock.accept()
                    self.addCleanup(conn.close)
                    readings.append(Reading(conn.recv, rate))

                server = threading.Thread(target=serve, daemon=True)
                server.start()
                self.assertIs(s.call(rs, "PosPrint", "", False), True, self.last_error(s, bill))
                server.join(5)
                reading = readings[0]
                reading.join(30)
                data = bytes(reading.data)
                self.assertGreater(len(data), 10000)
                events = self.check_receipt(data, 48)
                self.assertEqual([e[0] for e in events[-2:]], ["feed", "cut"])

    def test_a_job_that_stops_leaves_no_command_open(self):
        # The printer stops taking bytes inside the logo; the next receipt is
        # read as commands, not as the rest of that picture.
        write_png(os.path.join(self.settings, "logo.png"), 576, 1000, STRIPES)  # 72 KB, more than a pty holds
        p = Pty()
        self.addCleanup(p.close)
        self.configure(Port="serial:%s?timeout=500" % p.path, Paper="80", layout={"Logo": "logo.png"})
        s, rs, bill = self.open()
        fill_dataset(s, rs)
        self.assertIs(s.call(rs, "PosPrint", "", False), False)
        self.assertRegex(self.last_error(s, bill), r"^打印机<%s>没有响应（已发送\d+/\d+字节）$" % p.path)
        reading = Reading(pty_reader(p))
        self.assertIs(s.call(rs, "PosPrint", "", False), True, self.last_error(s, bill))
        time.sleep(0.5)
        data = reading.stop()
        events = escpos.decode(data)
        last = len(events) - events[::-1].index(("init",))
        second = events[last:]
        self.assertEqual(escpos.lines(second)[0], "文多超市")
        self.assertEqual([e[0] for e in second[-2:]], ["feed", "cut"])
        self.assertEqual(sum(1 for e in events if e[0] == "cut"), 1)

    def test_the_counter_across_processes_and_a_read_only_folder(self):
        printer = JobServer()
        self.addCleanup(printer.close)
        self.configure(Port="tcp:127.0.0.1:%d" % printer.port, Paper="58")
        tills = [self.open() for _ in range(3)]
        for s, rs, _ in tills:
            fill_dataset(s, rs)

        def sell(till, receipts, results):
            s, rs, _ = till
            results += [s.call(rs, "PosPrint", "", False) for _ in range(receipts)]

        def sell_everywhere(receipts):
            results = [[] for _ in tills]
            threads = [threading.Thread(target=sell, args=(t, receipts, r)) for t, r in zip(tills, results)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            return sum(results, [])

        # Three tills at once, each counting under the file's lock.
        self.assertEqual(sell_everywhere(40), [True] * 120)
        self.assertEqual(tills[0][0].call(tills[0][1], "GetPosPrintCount"), 120)
        self.assertEqual(printer.count(120), 120)
        # With a limit of 130, ten of the next thirty receipts print.
        s, rs, _ = tills[0]
        s.call(rs, "SetPosPrintLimitTimes", 130)
        s.call(rs, "SetIsPosPrintLimit", True)
        self.assertEqual(sell_everywhere(10).count(True), 10)
        self.assertEqual(s.call(rs, "GetPosPrintCount"), 130)
        self.assertEqual(printer.count(130), 130)
        self.assertEqual(printer.count(131, within=0.5), 130)
        s.call(rs, "SetIsPosPrintLimit", False)
        # A settings folder the till cannot write: the receipt is refused
        # before a byte is sent, not printed and then reported failed.
        till = Session(os.path.join(self.tmp.name, "registry-ro"), tulka=read_only(self.settings, self.tmp.name, self.dist),
                       env=dict(os.environ, TULKA_POS_SETTINGS_DIR=self.settings))
        self.sessions.append(till)
        rs = till.request("create", progid="TulkaBase.ReportService")["result"]["object"]
        pos = till.request("create", progid="TulkaBase.PosService")["result"]["object"]
        bill = till.request("invoke", object=pos, member="BillPrintService", kind="get")["result"]["object"]
        fill_dataset(till, rs)
        self.assertIs(till.call(rs, "PosPrint", "", False), False)
        self.assertRegex(till.request("invoke", object=bill, member="LastError", kind="get")["result"],
                         r"^无法写入设置文件<%s/TicketPrint.ini>：" % self.settings)
        self.assertEqual(printer.count(131, within=0.5), 130)
        self.assertEqual(till.call(rs, "GetPosPrintCount"), 130)

    def test_the_virtual_printer_draws_what_it_is_sent(self):
        write_png(os.path.join(self.settings, "logo.png"), 96, 48, lambda x, y: (x // 8 + y // 8) % 2 == 0)
        layout = "[Layout]\nLogo=logo.png\nQrField=单号\n"
        ink = {}  # of the label 合计, bold on 58 mm paper, not on 80 mm
        for paper, width_mm, bold in (("58", 58, "合计"), ("80", 80, "实收")):
            with self.subTest(paper=paper):
                pdfs = os.path.join(self.settings, "pdf" + paper)
                self.configure(Port="virtual:", Paper=paper)
                with open(os.path.join(self.settings, "TicketPrint.ini"), "a") as f:
                    f.write(layout + "BoldFields=%s\n" % bold)
                s, rs, bill = self.open(TULKA_PDF_DIR=pdfs)
                self.assertEqual(s.call(bill, "Printers").splitlines()[0], "virtual:")
                self.assertEqual(s.call(bill, "Status"), "联机（虚拟小票打印机：小票存为PDF文件，在%s/）" % pdfs)
                fill_dataset(s, rs)
                self.assertIs(s.call(rs, "PosPrint", "", False), True)
                self.assertEqual(s.call(rs, "GetPosPrintCount"), 1)
                files = glob.glob(os.path.join(pdfs, "小票-*.pdf"))
                self.assertEqual(len(files), 1, files)
                info = run("pdfinfo", files[0]).decode()
                self.assertRegex(info, r"Pages: +1\n")
                w, h = map(float, re.search(r"Page size:\s+([\d.]+) x ([\d.]+) pts", info).groups())
                self.assertAlmostEqual(w, width_mm * 72 / 25.4, delta=0.5)
                self.assertTrue(80 < h / 72 * 25.4 < 300, h)  # as long as the receipt, not a sheet
                words = pdf_words(files[0])
                text = run("pdftotext", "-layout", files[0], "-").decode()
                for expected in ["文多超市", "收银员：张三", "谢谢惠顾，欢迎再次光临"]:
                    self.assertIn(expected, text)
                self.assertRegex(text, r"实收 +50\.00")
                # The title centred, twice the size of the other lines.
                first = next(x for x in words if x[0].startswith("文"))
                last = next(x for x in words if x[0].endswith("市"))
                cashier = next(x for x in words if x[0].startswith("收银员"))
                self.assertAlmostEqual((first[1] + last[3]) / 2, w / 2, delta=2)
                self.assertAlmostEqual((first[4] - first[2]) / (cashier[4] - cashier[2]), 2, delta=0.3)
                # The logo's chequer above the title, half of it black.
                rows = pdf_grey(files[0], pdfs, 203.2)
                top = int(first[2] / 72 * 203.2)
                logo = [p for row in rows[:top] for p in row if p < 128]
                self.assertAlmostEqual(len(logo), 96 * 48 / 2, delta=96 * 48 * 0.1)
                # At 203.2 dpi a pixel is a dot: the first character's 24 dots.
                x0, y0, _, y1 = [round(v / 72 * 203.2) for v in next(x for x in words if x[0].startswith("合"))[1:]]
                ink[paper] = sum(p < 128 for row in rows[y0:y1] for p in row[x0:x0 + 24])
                # The barcodes read back from the page.
                run("pdftoppm", "-png", "-r", "300", "-singlefile", files[0], os.path.join(pdfs, "receipt"))
                codes = run("zbarimg", "-q", os.path.join(pdfs, "receipt.png")).decode().split()
                self.assertEqual(sorted(codes), ["CODE-128:A20240102-0001", "QR-Code:A20240102-0001"])
        self.assertGreater(ink["58"], ink["80"] * 1.1, ink)  # the bold label drawn heavier
        # Bytes made for other paper and firmware print as a real printer would
        # print them: 48-column lines wrapped on 58 mm, GB18030 text without
        # Chinese mode as code page 437.
        with open(os.path.join(self.settings, "收银台80.ini"), "w") as f:
            f.write("[Printer]\nPaper=80\nProfile=gb18030\n")
        self.configure(Port="virtual:", Paper="58", Profile="gbk")
        pdfs = os.path.join(self.settings, "pdf-wrong")
        s, rs, bill = self.open(TULKA_PDF_DIR=pdfs)
        fill_dataset(s, rs)
        self.assertIs(s.call(rs, "PosPrint", "收银台80.ini", False), True)
        text = run("pdftotext", "-layout", glob.glob(os.path.join(pdfs, "小票-*.pdf"))[0], "-").decode()
        self.assertNotIn("文多超市", text)
        rules = [len(line.strip()) for line in text.splitlines() if line.strip() and set(line.strip()) == {"-"}]
        self.assertEqual(rules[:2], [32, 16])

    def test_devices_that_cannot_take_the_receipt(self):
        p = Pty()
        self.addCleanup(p.close)
        s, rs, bill = self.open()
        fill_dataset(s, rs)

        def last_error():
            return self.last_error(s, bill)

        # Absent.
        self.configure(Port="serial:/dev/ttyUSB97")
        self.assertIs(s.call(rs, "PosPrint", "", False), False)
        self.assertEqual(last_error(), "设备</dev/ttyUSB97>不存在：请检查设备是否已连接、电源是否打开")
        # Busy: another program holds the port.
        self.configure(Port="serial:" + p.path)
        holder = os.open(p.path, os.O_RDWR | os.O_NOCTTY)
        fcntl.flock(holder, fcntl.LOCK_EX)
        self.assertIs(s.call(rs, "PosPrint", "", False), False)
        self.assertEqual(last_error(), "设备<%s>正被其他程序使用" % p.path)
        os.close(holder)
        # Stops answering: flow control holds the port (XOFF) and the wait ends.
        self.configure(Port="serial:%s?flow=xonxoff&timeout=400" % p.path)
        os.write(p.slave, b"")  # the slave stays open: the line keeps its settings
        threading.Timer(0.2, lambda: os.write(p.master, b"\x13")).start()
        many = [("商品%d" % i, "1", "1.00", "1.00") for i in range(400)]
        fill_dataset(s, rs, many)
        start = time.monotonic()
        self.assertIs(s.call(rs, "PosPrint", "", False), False)
        self.assertLess(time.monotonic() - start, 5)
        self.assertRegex(last_error(), r"^打印机<%s>没有响应（已发送\d+/\d+字节）$" % p.path)
        os.write(p.master, b"\x11")
        p.drain()
        # A network printer whose buffer is full: its bytes are never acknowledged.
        stalled = Listener(os.path.join(self.settings, "stalled.out"), receive_buffer=2048)
        self.addCleanup(stalled.close)
        self.configure(Port="tcp:127.0.0.1:%d?timeout=400" % stalled.port)
        start = time.monotonic()
        self.assertIs(s.call(rs, "PosPrint", "", False), False)
        self.assertLess(time.monotonic() - start, 5)
        self.assertRegex(last_error(), r"^打印机<127.0.0.1:%d>没有接收完数据（还有\d+字节未收到）$" % stalled.port)
        # A network printer that resets the connection mid-job: said at once,
        # not after the time-out.
        resetting = Listener(os.path.join(self.settings, "reset.out"), receive_buffer=2048)
        self.addCleanup(resetting.close)
        threading.Thread(target=resetting.reset_after, args=(1000,)).start()
        self.configure(Port="tcp:127.0.0.1:%d?timeout=5000" % resetting.port)
        start = time.monotonic()
        self.assertIs(s.call(rs, "PosPrint", "", False), False)
        self.assertLess(time.monotonic() - start, 2.5)
        self.assertRegex(last_error(), r"^打印机<127.0.0.1:%d>重置了连接（已发送\d+/\d+字节）$" % resetting.port)
        # A text the printer's font cannot hold: refused before any byte is sent.
        self.configure(Port="serial:" + p.path, Profile="ascii")
        fill_dataset(s, rs)
        self.assertIs(s.call(rs, "PosPrint", "", False), False)
        self.assertEqual(last_error(), "文字“文”无法用ASCII编码打印")
        self.assertEqual(p.drain(), b"")
        # A layout named by the page stays in the settings folder; a device
        # setting that names an ordinary file does not write over it.
        self.configure(Port="serial:" + p.path)
        self.assertIs(s.call(rs, "PosPrint", "../../escape.ini", True), False)
        self.assertEqual(last_error(), "小票格式文件名<../../escape.ini>无效：只能是设置文件夹中的文件名")
        self.assertIs(s.call(rs, "PosPrint", "收银台2.ini", True), True)
        self.assertTrue(os.path.exists(os.path.join(self.settings, "收银台2.ini")))
        victim = os.path.join(self.settings, "notes.txt")
        with open(victim, "w") as f:
            f.write("keep me")
        self.configure(Port="file:" + victim)
        self.assertIs(s.call(rs, "PosPrint", "", False), False)
        self.assertEqual(last_error(), "<%s>不是设备文件" % victim)
        with open(victim) as f:
            self.assertEqual(f.read(), "keep me")
        # The print limit: the first step refuses, the receipt is not printed.
        s.call(rs, "SetIsPosPrintLimit", True)
        s.call(rs, "SetPosPrintLimitTimes", 0)
        self.assertIs(s.call(rs, "PosPrint", "", False), False)
        self.assertEqual(last_error(), "小票打印次数已达上限（0次）")
        s.call(rs, "SetIsPosPrintLimit", False)


if __name__ == "__main__":
    unittest.main()
