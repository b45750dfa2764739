"""HTTP/1 behaviour over real sockets.

By default the native server (build/native/native_server) is started on
QOR_NATIVE_PORT (48101 unless set). With QOR_TARGET=host:port the same tests
run against an already running server instead, such as the service under Wine.

Run: /usr/bin/python3 -m pytest tests/native/test_http1.py
"""
import os
import random
import re
import socket
import subprocess
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
DATE = re.compile(rb"^date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$")
# A guard against a hung server, not a speed requirement.
GUARD = 30


@pytest.fixture(scope="session")
def target():
    given = os.environ.get("QOR_TARGET")
    if given:
        host, port = given.rsplit(":", 1)
        yield host, int(port)
        return
    port = int(os.environ.get("QOR_NATIVE_PORT", "48101"))
    server = Path(os.environ.get("QOR_NATIVE_SERVER", ROOT / "build" / "native" / "native_server"))
    if not server.exists():
        pytest.skip(f"{server} is not built")
    log = open(ROOT / "build" / "native" / f"native_server_{port}.log", "wb")
    proc = subprocess.Popen([str(server), str(port)], stdout=log, stderr=subprocess.STDOUT)
    try:
        for _ in range(200):
            if proc.poll() is not None:
                pytest.fail(f"native server exited with {proc.returncode} (port {port} taken?)")
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            pytest.fail(f"native server did not listen on {port}")
        yield "127.0.0.1", port
    finally:
        proc.kill()
        proc.wait()
        log.close()


class Conn:
    """A client connection that reads whole replies."""

    def __init__(self, target):
        self.sock = socket.create_connection(target, timeout=GUARD)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)
        return self

    def _fill(self):
        chunk = self.sock.recv(65536)
        self.buf += chunk
        return bool(chunk)

    def reply(self, head_only=False):
        """(status line, [(name, value)], body) of the next reply."""
        while b"\r\n\r\n" not in self.buf:
            assert self._fill(), f"connection closed before a reply; got {self.buf!r}"
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.split(b"\r\n")
        fields = [tuple(line.split(b": ", 1)) for line in lines[1:]]
        length = 0 if head_only else int(dict(fields).get(b"content-length", b"0"))
        while len(self.buf) < length:
            assert self._fill(), "connection closed inside a body"
        body, self.buf = self.buf[:length], self.buf[length:]
        return lines[0], fields, body

    def closed(self):
        """True once the server has ended the connection (EOF or reset), with nothing more sent."""
        try:
            while self._fill():
                pass
        except ConnectionResetError:
            pass
        return self.buf == b""

    def close(self):
        self.sock.close()


@pytest.fixture
def conn(target):
    opened = []

    def make():
        c = Conn(target)
        opened.append(c)
        return c

    yield make
    for c in opened:
        c.close()


def names(fields):
    return [n for n, _ in fields]


def test_keep_alive_reply_head_and_reuse(conn):
    c = conn()
    for _ in range(3):
        status, fields, body = c.send(b"GET /ping HTTP/1.1\r\nHost: x\r\n\r\n").reply()
        assert status == b"HTTP/1.1 200 OK"
        assert names(fields) == [b"content-type", b"content-length", b"date"]
        assert fields[0][1] == b"text/plain; charset=utf-8"
        assert int(fields[1][1]) == len(body) == 64
        assert DATE.match(b": ".join(fields[2]))


@pytest.mark.parametrize(
    "request_, status, fields_, stays_open",
    [
        (b"GET /ping HTTP/1.0\r\n\r\n", b"HTTP/1.0 200 OK", [b"content-type", b"content-length", b"date"], False),
        (
            b"GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
            b"HTTP/1.0 200 OK",
            [b"content-type", b"connection", b"content-length", b"date"],
            True,
        ),
        (b"GET /ping HTTP/1.1\r\nConnection: close\r\n\r\n", b"HTTP/1.1 200 OK",
         [b"content-type", b"content-length", b"date"], False),
    ],
)
def test_persistence(conn, request_, status, fields_, stays_open):
    c = conn()
    got_status, fields, _ = c.send(request_).reply()
    assert got_status == status
    assert names(fields) == fields_
    if stays_open:
        assert c.send(b"GET /ping HTTP/1.1\r\n\r\n").reply()[0] == b"HTTP/1.1 200 OK"
    else:
        assert c.closed()


def test_pipelined_requests_are_answered_in_order(conn):
    c = conn()
    c.send(b"GET /ping HTTP/1.1\r\n\r\nGET /nowhere HTTP/1.1\r\n\r\n"
           b"POST /stop HTTP/1.1\r\nContent-Length: 4\r\n\r\nbodyHEAD /ping HTTP/1.1\r\n\r\nGET /ping HTTP/1.1\r\n\r\n")
    assert c.reply()[0] == b"HTTP/1.1 200 OK"
    assert c.reply()[2] == b"HTTP method not allowed"
    assert c.reply()[0] == b"HTTP/1.1 200 OK"
    status, fields, _ = c.reply(head_only=True)
    assert status == b"HTTP/1.1 405 Method Not Allowed"
    assert dict(fields)[b"content-length"] == b"23"
    status, _, body = c.reply()  # the HEAD reply had no body: this is the next one
    assert status == b"HTTP/1.1 200 OK" and len(body) == 64


def test_continue_only_when_the_body_is_read(conn):
    c = conn()
    body = b'{"path":"x","arg":"y"}'
    c.send(b"POST /start HTTP/1.1\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
           b"Content-Length: %d\r\n\r\n" % len(body))
    while b"\r\n\r\n" not in c.buf:
        assert c._fill()
    assert c.buf.startswith(b"HTTP/1.1 100 Continue\r\n\r\n")
    c.buf = c.buf[len(b"HTTP/1.1 100 Continue\r\n\r\n"):]
    c.send(body)
    assert c.reply()[0] != b"HTTP/1.1 100 Continue"

    refused = conn()
    refused.send(b"POST /start HTTP/1.1\r\nContent-Type: text/plain\r\nExpect: 100-continue\r\n"
                 b"Content-Length: 5\r\n\r\n")
    status, _, text = refused.reply()
    assert status == b"HTTP/1.1 415 Unsupported Media Type"
    assert text == b"The request's content-type is not supported"


def test_short_body_then_half_close_gets_read_error(conn):
    c = conn()
    c.send(b"POST /start HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"pa")
    c.sock.shutdown(socket.SHUT_WR)
    status, _, body = c.reply()
    assert status == b"HTTP/1.1 400 Bad Request"
    assert body == (b"Request body read error: error reading a body from connection: "
                    b"end of file before message length reached")
    assert c.closed()


def test_half_close_while_answering_ends_the_connection(conn):
    # Whether the reply is written before the end of input is noticed depends
    # on timing; what must hold is that the connection ends, with at most one
    # whole reply and never a partial one.
    c = conn()
    c.send(b"POST /stop HTTP/1.1\r\n\r\n")
    c.sock.shutdown(socket.SHUT_WR)
    try:
        while c._fill():
            pass
    except ConnectionResetError:
        pass
    if c.buf:
        status, _, _ = c.reply()
        assert status == b"HTTP/1.1 200 OK"
        assert c.buf == b""


def fields_text(n):
    return b"".join(b"x-f%d: v\r\n" % i for i in range(n))


@pytest.mark.parametrize(
    "request_, status",
    [
        (b"GET /ping HTTP/2.0\r\n\r\n", b"HTTP/1.1 400 Bad Request"),
        (b"G\x01T / HTTP/1.1\r\n\r\n", b"HTTP/1.1 400 Bad Request"),
        (b"GET / HTTP/1.1\r\nbad header\r\n\r\n", b"HTTP/1.1 400 Bad Request"),
        (b"POST /stop HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", b"HTTP/1.1 400 Bad Request"),
        (b"POST /stop HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", b"HTTP/1.1 400 Bad Request"),
        (b"POST /stop HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", b"HTTP/1.1 400 Bad Request"),
        (b"GET /" + b"a" * 65534 + b" HTTP/1.1\r\n\r\n", b"HTTP/1.1 414 URI Too Long"),
        (b"GET /ping HTTP/1.1\r\n" + fields_text(101) + b"\r\n", b"HTTP/1.1 431 Request Header Fields Too Large"),
        (b"GET /ping HTTP/1.1\r\nx: " + b"v" * 417792, b"HTTP/1.1 431 Request Header Fields Too Large"),
    ],
    ids=["http2-version", "method", "field", "lengths", "te-1.0", "te-not-chunked", "414", "431-fields", "431-size"],
)
def test_malformed_heads(conn, request_, status):
    c = conn()
    try:
        c.send(request_)
    except (BrokenPipeError, ConnectionResetError):
        pass  # the server may answer and close before it has read everything
    got, fields, body = c.reply()
    assert got == status
    assert names(fields) == [b"content-length", b"date"]
    assert fields[0][1] == b"0" and body == b""
    assert c.closed()


def test_junk_gets_a_reply_or_a_close_and_serving_goes_on(conn):
    rng = random.Random(20261215)
    pieces = [b"GET ", b"/ping", b" HTTP/1.1", b"\r\n", b"\n", b"\r", b" ", b":", b"Content-Length: 3",
              b"Transfer-Encoding: chunked", b"0\r\n\r\n", b"PRI * HTTP/2.0", b"\x00", b"\xff", b"\t"]
    for _ in range(60):
        if rng.random() < 0.5:
            junk = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
        else:
            junk = b"".join(rng.choice(pieces) for _ in range(rng.randrange(1, 20)))
        c = conn()
        try:
            c.send(junk)
            c.sock.shutdown(socket.SHUT_WR)
            while c._fill():
                pass
        except (BrokenPipeError, ConnectionResetError):
            pass
        # Whatever came back is a sequence of whole replies with known statuses.
        while c.buf:
            status, fields, _ = c.reply(head_only=False)
            assert re.match(rb"HTTP/1\.[01] (200|400|405|414|415|431) ", status), (junk, status)
            assert b"content-length" in names(fields)
        c.close()
    assert conn().send(b"GET /ping HTTP/1.1\r\n\r\n").reply()[0] == b"HTTP/1.1 200 OK"


def test_unread_bodies_are_skipped_on_a_kept_connection(conn):
    c = conn()
    c.send(b"POST /stop HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
    assert c.reply()[0] == b"HTTP/1.1 200 OK"
    # The body arrives after the reply, in pieces, before the next request.
    for piece in (b"4\r\nab", b"cd\r\n0\r\n", b"\r\nGET /ping HTTP/1.1\r\n\r\n"):
        c.send(piece)
    status, _, body = c.reply()
    assert status == b"HTTP/1.1 200 OK" and len(body) == 64
