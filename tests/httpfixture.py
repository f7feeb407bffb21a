#!/usr/bin/env python3
"""HTTP and HTTPS servers on 127.0.0.1 for the download tests.

    python3 httpfixture.py --dir DIR [--lifetime SECONDS]

Makes a throwaway CA and server certificates in DIR with the openssl command,
starts the servers on free ports and prints one line of "name=value" words:

    http=P https=P wronghost=P tls11=P silent=P refused=P ca=DIR/ca.pem

https serves a certificate for 127.0.0.1 and localhost, wronghost one for
another name, tls11 speaks nothing newer than TLS 1.1, silent accepts
connections and never says a word, and nothing answers on refused. The
fixture stops when its standard input closes or after the lifetime.

Paths (all servers with HTTP; query words in brackets):
  /echo                      what the server saw, one item a line
  /status/CODE [jsonmessage reason]
                             an answer with that code; the header value and
                             the status line's reason are given
                             percent-encoded, so any bytes can be sent
  /bytes/N [chunked pieces delay ctype]
                             N bytes (i % 251), honouring "Range: bytes=S-";
                             chunked sends them in pieces, delay ms apart
  /text [t charset ctype cenc]
                             the text t encoded in charset
  /image.png                 a small PNG picture
  /stall [after seconds]     announces 2*after bytes, sends after of them,
                             then says nothing for seconds (at most 30)
  /reset                     reads the request and resets the connection
  /file/NAME [ctype cenc]    the bytes of DIR/files/NAME, a folder the tests
                             write into (content type application/json unless
                             ctype is given; cenc becomes Content-Encoding)
  /journal                   the requests so far (but these), as a JSON list of
                             {"method", "path", "headers": [[name, value]],
                             "body": hex}
"""

import argparse
import json
import os
import select
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def run_openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run_openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                "-subj", "/CN=Tulka Test CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    for name, alt in (("server", "IP:127.0.0.1,DNS:localhost"), ("wrong", "DNS:wrong.invalid")):
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % alt)
        run_openssl("req", *ec, "-keyout", name + ".key", "-out", name + ".csr",
                    "-subj", "/CN=" + alt.split(",")[0].split(":")[1], cwd=folder)
        run_openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext", cwd=folder)


def png_picture():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"".join(bytes((x * 60, y * 60, 200)) for x in range(4)) for y in range(4))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PATTERN = bytes(i % 251 for i in range(251))

JOURNAL = []
JOURNAL_LOCK = threading.Lock()


def pattern(start, end):
    out = bytearray()
    while start < end:
        piece = PATTERN[start % 251:][: end - start]
        out += piece
        start += len(piece)
    return bytes(out)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            self.connection.do_handshake()

    def handle(self):
        try:
            super().handle()
        except (ssl.SSLError, ConnectionError, OSError):
            pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def send_raw_header(self, name, value):
        self._headers_buffer.append(name.encode("latin-1") + b": " + value + b"\r\n")

    def send_body(self, code, body, ctype="text/plain", extra=(), reason=None):
        self.send_response(code, reason)
        if ctype:
            self.send_header("Content-Type", ctype)
        for name, value in extra:
            self.send_raw_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)

        def word(name, default=""):
            return query.get(name, [default])[0]

        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = url.path.strip("/").split("/")
        if url.path != "/journal":
            with JOURNAL_LOCK:
                JOURNAL.append({"method": self.command, "path": self.path,
                                "headers": [[k, v] for k, v in self.headers.items()], "body": body.hex()})

        if url.path == "/echo":
            lines = ["method " + self.command, "path " + self.path]
            if isinstance(self.connection, ssl.SSLSocket):
                lines.append("tls " + self.connection.version())
            lines += ["header %s: %s" % (k, v) for k, v in self.headers.items()]
            lines.append("body " + body.hex())
            self.send_body(200, ("\n".join(lines) + "\n").encode("utf-8"), "text/plain; charset=utf-8")
        elif parts[0] == "status":
            def raw(name):
                return urllib.parse.unquote_to_bytes(url.query.split(name + "=", 1)[1].split("&")[0])
            extra = [("jsonmessage", raw("jsonmessage"))] if "jsonmessage" in query else []
            # The status line goes out as latin-1: its bytes stand for themselves.
            reason = raw("reason").decode("latin-1") if "reason" in query else None
            self.send_body(int(parts[1]), b"error body", "text/plain", extra, reason)
        elif parts[0] == "bytes":
            self.send_bytes(int(parts[1]), word)
        elif url.path == "/text":
            charset = word("charset", "utf-8")
            extra = [("Content-Encoding", word("cenc").encode())] if word("cenc") else []
            ctype = word("ctype", "text/plain; charset=" + charset)
            self.send_body(200, word("t").encode(charset), ctype, extra)
        elif url.path == "/image.png":
            self.send_body(200, png_picture(), "image/png")
        elif url.path == "/stall":
            after = int(word("after", "0"))
            if after:
                self.send_response(200)
                self.send_header("Content-Length", str(2 * after))
                self.end_headers()
                self.wfile.write(pattern(0, after))
                self.wfile.flush()
            time.sleep(min(float(word("seconds", "10")), 30))
            self.close_connection = True
        elif parts[0] == "file" and len(parts) == 2:
            name = os.path.join(self.server.files, os.path.basename(urllib.parse.unquote(parts[1])))
            try:
                with open(name, "rb") as f:
                    data = f.read()
            except OSError:
                self.send_body(404, b"no such file")
                return
            extra = [("Content-Encoding", word("cenc").encode())] if word("cenc") else []
            self.send_body(200, data, word("ctype", "application/json"), extra)
        elif url.path == "/journal":
            with JOURNAL_LOCK:
                data = json.dumps(JOURNAL).encode()
            self.send_body(200, data, "application/json")
        elif url.path == "/reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
        else:
            self.send_body(404, b"no such path")

    def send_bytes(self, size, word):
        start = 0
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes=") and ranged.endswith("-"):
            start = min(int(ranged[6:-1]), size)
        data = pattern(start, size)
        ctype = word("ctype", "application/octet-stream")
        if word("chunked"):
            pieces = max(int(word("pieces", "1")), 1)
            delay = int(word("delay", "0")) / 1000.0
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            step = (len(data) + pieces - 1) // pieces
            for i in range(0, len(data), step):
                piece = data[i:i + step]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(delay)
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_response(206 if start else 200)
        self.send_header("Content-Type", ctype)
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class QuietServer(ThreadingHTTPServer):
    # Refused handshakes and reset connections are what the tests ask for.
    def handle_error(self, request, client_address):
        pass


def tls_context(folder, name, newest=None):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if newest:
        context.minimum_version = newest
        context.maximum_version = newest
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.load_cert_chain(os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key"))
    return context


def serve(files, context=None):
    server = QuietServer(("127.0.0.1", 0), Handler)
    server.files = files
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def silent_port():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []

    def hold():
        while True:
            held.append(listener.accept()[0])

    threading.Thread(target=hold, daemon=True).start()
    return listener.getsockname()[1], listener


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()

    make_certificates(args.dir)
    files = os.path.join(args.dir, "files")
    os.makedirs(files, exist_ok=True)
    import warnings
    warnings.simplefilter("ignore", DeprecationWarning)
    ports = {
        "http": serve(files),
        "https": serve(files, tls_context(args.dir, "server")),
        "wronghost": serve(files, tls_context(args.dir, "wrong")),
        "tls11": serve(files, tls_context(args.dir, "server", ssl.TLSVersion.TLSv1_1)),
    }
    ports["silent"], silent = silent_port()
    # Bound but not listening: connections are refused, and the port stays ours.
    refused = socket.socket()
    refused.bind(("127.0.0.1", 0))
    ports["refused"] = refused.getsockname()[1]

    words = ["%s=%d" % item for item in ports.items()] + ["ca=" + os.path.join(args.dir, "ca.pem")]
    print(" ".join(words), flush=True)

    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sys.stdin], [], [], max(deadline - time.monotonic(), 0))
        if ready and not sys.stdin.buffer.read1(4096):
            break
    os._exit(0)


if __name__ == "__main__":
    main()
