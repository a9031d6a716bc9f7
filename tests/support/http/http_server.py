#!/usr/bin/env python3
"""Loopback HTTP server for download tests.

Prints "PORT <n>" on its first stdout line once it listens on 127.0.0.1,
or "PORT <n> TLS <m>" when --tls names a folder with server-chain.pem and
server.key (tests/support/pki/make_test_pki.sh): the same paths are then
also served over https on port <m>. It stops by itself when its standard input closes (the test process went
away) or after --lifetime seconds.

The first path segment picks the behaviour; the rest is the file name:

  /ok/<rest>          200, body "body of /ok/<rest>" (+ --pad bytes of 'x')
  /404/<rest>         404 with a short body
  /500/<rest>         500 with a short body
  /empty/<rest>       200 with an empty body
  /slow/<rest>        200, Content-Length 100000, one byte every 50 ms
  /drop/<rest>        200, Content-Length 10000, 100 bytes, then the
                      connection is closed mid-body
  /redirect/<rest>    302 to /ok/<rest>
  /redirect-loop/<r>  302 to itself
  /redirect-file/<r>  302 to file:///etc/passwd
  /redirect-to/<r>?to=<url>
                      302 to <url> (percent-decoded), wherever it points
  /endless/<rest>     200 without a length, body never ends (closes only
                      when the client hangs up)
  /endless-chunked/<r>
                      200, chunked, chunks never end
  /huge-length/<r>    200 announcing a length of 10^13 bytes, then a trickle
  /drip/<rest>        200, Content-Length 10^5, one byte every 100 ms:
                      fast enough for a 1 byte/s stall rule, never done
  /drip-headers/<r>   the status line, then one header byte every 100 ms
  /fresh/<rest>       200 with Last-Modified; body carries a serial number
                      that grows with every hit on this path
  /gate/<rest>        waits until /control/release (or 30 s), then as /ok
  /gate-files/<rest>  waits until /control/release (or 30 s), then as /files
  /gate-held/<rest>   as /gate-files for files whose name begins with "held",
                      as /files for the others
  /big/<rest>         200, --big-size bytes
  /files/<rest>       200 with the bytes of <rest> under --files, as text/html
                      when <rest> ends in ".html" (404 when
                      missing, outside the folder or no --files given)

Control endpoints (not logged):
  /control/count?path=/ok/x   number of requests for that path
  /control/total              number of logged requests
  /control/log                every logged request: "METHOD path" then its
                              headers, blank line between requests
  /control/release            opens the gate
  /control/reset              clears counters and the log, closes the gate
"""

import argparse
import os
import ssl
import sys
import threading
import time
import urllib.parse
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
COUNTS = {}
LOG = []
GATE = threading.Event()
SERIALS = {}
ARGS = None

GATE_LIMIT_S = 30
SLOW_LENGTH = 100000
SLOW_STEP_S = 0.05
DROP_LENGTH = 10000
DROP_SENT = 100
ENDLESS_CHUNK = b"e" * 65536
HUGE_LENGTH = 10 ** 13
DRIP_LENGTH = 10 ** 5
DRIP_STEP_S = 0.1
DRIP_LIMIT_S = 120  # a client that never gives up still frees the thread
FRESH_MTIME = 1_600_000_000  # fixed Last-Modified so clients can compare


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QueloraTestHTTP/1"
    # Headers and body leave in one segment; otherwise Nagle plus delayed
    # ACKs add 40 ms to every small answer and the server measures itself.
    wbufsize = 1 << 16
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def send_body(self, code, body, extra=None, content_type="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def ok_body(self, path):
        return ("body of " + path).encode() + b"x" * ARGS.pad

    def control(self, parsed):
        query = urllib.parse.parse_qs(parsed.query)
        name = parsed.path[len("/control/"):]
        with LOCK:
            if name == "count":
                text = str(COUNTS.get(query.get("path", [""])[0], 0))
            elif name == "total":
                text = str(len(LOG))
            elif name == "log":
                text = "\n".join(LOG)
            elif name == "release":
                GATE.set()
                text = "released"
            elif name == "reset":
                COUNTS.clear()
                LOG.clear()
                SERIALS.clear()
                GATE.clear()
                text = "reset"
            else:
                text = None
        if text is None:
            self.send_body(404, b"unknown control")
        else:
            self.send_body(200, text.encode())

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path.startswith("/control/"):
            self.control(parsed)
            return
        path = parsed.path
        with LOCK:
            COUNTS[path] = COUNTS.get(path, 0) + 1
            headers = "".join(f"{k}: {v}\n" for k, v in self.headers.items())
            LOG.append(f"{self.command} {self.path}\n{headers}")
        parts = path.split("/", 2)
        mode = parts[1] if len(parts) > 1 else ""
        rest = parts[2] if len(parts) > 2 else ""

        if mode == "ok":
            self.send_body(200, self.ok_body(path))
        elif mode in ("404", "500"):
            self.send_body(int(mode), b"no such file")
        elif mode == "empty":
            self.send_body(200, b"")
        elif mode == "redirect":
            self.send_body(302, b"", {"Location": "/ok/" + rest})
        elif mode == "redirect-loop":
            self.send_body(302, b"", {"Location": path})
        elif mode == "redirect-file":
            self.send_body(302, b"", {"Location": "file:///etc/passwd"})
        elif mode == "redirect-to":
            target = urllib.parse.parse_qs(parsed.query).get("to", [""])[0]
            self.send_body(302, b"", {"Location": target})
        elif mode == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.stream_forever(lambda: ENDLESS_CHUNK)
        elif mode == "endless-chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"%x\r\n" % len(ENDLESS_CHUNK) + ENDLESS_CHUNK + b"\r\n"
            self.stream_forever(lambda: chunk)
        elif mode == "huge-length":
            self.send_response(200)
            self.send_header("Content-Length", str(HUGE_LENGTH))
            self.end_headers()
            self.drip(b"h", DRIP_LIMIT_S)
        elif mode == "drip":
            self.send_response(200)
            self.send_header("Content-Length", str(DRIP_LENGTH))
            self.end_headers()
            self.drip(b"d", DRIP_LIMIT_S)
        elif mode == "drip-headers":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Slow: ")
            self.drip(b"a", DRIP_LIMIT_S)
        elif mode == "fresh":
            with LOCK:
                SERIALS[path] = SERIALS.get(path, 0) + 1
                serial = SERIALS[path]
            body = f"version {serial} of {path}".encode()
            self.send_body(200, body, {
                "Last-Modified": formatdate(FRESH_MTIME, usegmt=True)})
        elif mode == "gate":
            GATE.wait(GATE_LIMIT_S)
            self.send_body(200, self.ok_body(path))
        elif mode == "big":
            self.send_body(200, b"b" * ARGS.big_size)
        elif mode in ("files", "gate-files", "gate-held"):
            held = mode == "gate-held" and os.path.basename(rest).startswith("held")
            if mode == "gate-files" or held:
                GATE.wait(GATE_LIMIT_S)
            body = read_served_file(rest)
            if body is None:
                self.send_body(404, b"no such file")
            elif rest.endswith(".html"):  # web pages for the web renderer's tests
                self.send_body(200, body, content_type="text/html; charset=utf-8")
            else:
                self.send_body(200, body)
        elif mode == "slow":
            self.send_response(200)
            self.send_header("Content-Length", str(SLOW_LENGTH))
            self.end_headers()
            try:
                for _ in range(SLOW_LENGTH):
                    self.wfile.write(b"s")
                    self.wfile.flush()
                    time.sleep(SLOW_STEP_S)
            except OSError:
                pass  # the client gave up, which is what the test wants
            self.close_connection = True
        elif mode == "drop":
            self.send_response(200)
            self.send_header("Content-Length", str(DROP_LENGTH))
            self.end_headers()
            self.wfile.write(b"d" * DROP_SENT)
            self.wfile.flush()
            self.close_connection = True
        else:
            self.send_body(404, b"unknown mode")


    def stream_forever(self, next_chunk):
        try:
            while True:
                self.wfile.write(next_chunk())
        except OSError:
            pass  # the client gave up, which is what the test wants
        self.close_connection = True

    def drip(self, byte, limit_s):
        end = time.monotonic() + limit_s
        try:
            while time.monotonic() < end:
                self.wfile.write(byte)
                self.wfile.flush()
                time.sleep(DRIP_STEP_S)
        except OSError:
            pass
        self.close_connection = True


def read_served_file(rest):
    # Only files inside the --files folder; None otherwise.
    if not ARGS.files:
        return None
    root = os.path.realpath(ARGS.files)
    target = os.path.realpath(os.path.join(root, urllib.parse.unquote(rest)))
    if not target.startswith(root + os.sep) or not os.path.isfile(target):
        return None
    with open(target, "rb") as f:
        return f.read()


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # Clients that hang up early are part of the tests.
        if isinstance(sys.exc_info()[1], (ConnectionError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def watch_stdin(server):
    # The parent holds our stdin open; EOF means it is gone.
    try:
        while sys.stdin.buffer.read(1):
            pass
    except OSError:
        pass
    threading.Thread(target=server.shutdown, daemon=True).start()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=600.0)
    parser.add_argument("--pad", type=int, default=0)
    parser.add_argument("--big-size", type=int, default=1 << 20)
    parser.add_argument("--files", default="")
    parser.add_argument("--tls", default="")
    ARGS = parser.parse_args()

    server = QuietServer(("127.0.0.1", 0), Handler)
    line = f"PORT {server.server_address[1]}"
    if ARGS.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(ARGS.tls, "server-chain.pem"),
                                os.path.join(ARGS.tls, "server.key"))
        tls_server = QuietServer(("127.0.0.1", 0), Handler)
        tls_server.socket = context.wrap_socket(tls_server.socket, server_side=True)
        line += f" TLS {tls_server.server_address[1]}"
        threading.Thread(target=tls_server.serve_forever, kwargs={"poll_interval": 0.2},
                         daemon=True).start()
    print(line, flush=True)
    threading.Thread(target=watch_stdin, args=(server,), daemon=True).start()
    timer = threading.Timer(ARGS.lifetime, server.shutdown)
    timer.daemon = True
    timer.start()
    server.serve_forever(poll_interval=0.2)
    os._exit(0)


if __name__ == "__main__":
    main()
