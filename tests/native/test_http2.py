"""HTTP/2 by prior knowledge over a real socket.

By default this starts `native_server --h2` (every connection served as HTTP/2)
on port 48301. With QOR_TARGET=host:port it starts nothing and talks to that
server instead; connections always open with the client preface, as any
prior-knowledge client does, so the same tests run against the service.
"""
import os
import re
import shutil
import socket
import subprocess
import time
from pathlib import Path

import h2.config
import h2.connection
import h2.events
import h2.settings
import pytest

ROOT = Path(__file__).resolve().parents[2]
IMF_FIXDATE = re.compile(r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT")
TEXT_UTF8 = "text/plain; charset=utf-8"


def wait_for_port(host, port, deadline):
    while time.monotonic() < deadline:
        try:
            socket.create_connection((host, port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


@pytest.fixture(scope="module")
def target():
    if os.environ.get("QOR_TARGET"):
        host, port = os.environ["QOR_TARGET"].rsplit(":", 1)
        yield host, int(port)
        return
    server = Path(os.environ.get("QOR_NATIVE_SERVER", ROOT / "build/native/native_server"))
    if not server.exists():
        pytest.skip(f"{server} is not built")
    port = int(os.environ.get("QOR_H2_PORT", "48301"))
    log = open(ROOT / "build/native/native_server_h2.log", "wb")
    proc = subprocess.Popen([str(server), "--h2", str(port)], stdout=log, stderr=log)
    try:
        assert wait_for_port("127.0.0.1", port, time.monotonic() + 10), "native_server did not start"
        yield "127.0.0.1", port
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        log.close()


class Client:
    """An h2 client connection that gathers what the server sends."""

    def __init__(self, target):
        self.sock = socket.create_connection(target, timeout=20)
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
        self.events = []
        self.responses = {}  # stream id -> {"headers": [...], "body": bytes, "ended": bool, "reset": code}
        self.terminated = None
        self.closed = False
        self.conn.initiate_connection()
        self.flush()

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.sock.sendall(data)

    def request(self, method, path, headers=(), body=None, end=True):
        sid = self.conn.get_next_available_stream_id()
        fields = [(":method", method), (":path", path), (":scheme", "http"), (":authority", "127.0.0.1")]
        self.conn.send_headers(sid, fields + list(headers), end_stream=end and body is None)
        if body is not None:
            self.send_body(sid, body, end)
        self.flush()
        self.responses[sid] = {"headers": None, "body": b"", "ended": False, "reset": None}
        return sid

    def send_body(self, sid, body, end=True):
        # Within the flow-control window, which the server opens wide.
        for i in range(0, len(body), 16384):
            self.conn.send_data(sid, body[i:i + 16384])
        if end:
            self.conn.end_stream(sid)
        self.flush()

    def pump(self):
        data = self.sock.recv(65536)
        if not data:
            self.closed = True
            return
        for event in self.conn.receive_data(data):
            self.events.append(event)
            r = self.responses.get(getattr(event, "stream_id", None))
            if isinstance(event, h2.events.ResponseReceived):
                r["headers"] = event.headers
            elif isinstance(event, h2.events.DataReceived):
                r["body"] += event.data
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded):
                r["ended"] = True
            elif isinstance(event, h2.events.StreamReset):
                r["reset"] = event.error_code
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.terminated = event.error_code
        self.flush()

    def wait(self, done):
        while not done():
            assert not self.closed, "connection closed early"
            self.pump()

    def response(self, sid):
        r = self.responses[sid]
        self.wait(lambda: r["ended"] or r["reset"] is not None)
        return r

    def close(self):
        self.sock.close()


@pytest.fixture
def client(target):
    c = Client(target)
    yield c
    c.close()


def fields(r):
    return dict(r["headers"])


def test_server_settings_and_connection_window(client):
    client.wait(lambda: any(isinstance(e, h2.events.WindowUpdated) and e.stream_id == 0 for e in client.events))
    settings = [e for e in client.events if isinstance(e, h2.events.RemoteSettingsChanged)]
    assert settings, "no SETTINGS from the server"
    got = {int(k): v.new_value for k, v in settings[0].changed_settings.items()}
    assert got == {
        h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 1048576,
        h2.settings.SettingCodes.MAX_FRAME_SIZE: 16384,
        h2.settings.SettingCodes.MAX_HEADER_LIST_SIZE: 16777216,
    }
    update = next(e for e in client.events if isinstance(e, h2.events.WindowUpdated) and e.stream_id == 0)
    assert update.delta == 1048576 - 65535
    # The SETTINGS came first, the window update right after it.
    assert client.events.index(settings[0]) < client.events.index(update)


def test_ping_reply_fields(client):
    r = client.response(client.request("GET", "/ping"))
    assert [name for name, _ in r["headers"]] == [":status", "content-type", "content-length", "date"]
    f = fields(r)
    assert f[":status"] == "200"
    assert f["content-type"] == TEXT_UTF8
    assert f["content-length"] == "64"
    assert IMF_FIXDATE.fullmatch(f["date"])
    assert re.fullmatch(rb"[0-9a-f]{64}", r["body"])


@pytest.mark.parametrize("method,path", [("PUT", "/x"), ("GET", "/"), ("POST", "/ping"), ("DELETE", "/logs"),
                                         ("GET", "/start"), ("OPTIONS", "/ping")])
def test_unrouted_requests_get_405(client, method, path):
    r = client.response(client.request(method, path))
    f = fields(r)
    assert (f[":status"], f["content-type"], r["body"]) == ("405", TEXT_UTF8, b"HTTP method not allowed")
    assert f["content-length"] == "23"
    assert "allow" not in f


def test_head_gets_405_length_without_body(client):
    r = client.response(client.request("HEAD", "/ping"))
    assert fields(r)[":status"] == "405"
    assert fields(r)["content-length"] == "23"
    assert r["body"] == b""


def test_start_with_refused_content_type_gets_415(client):
    r = client.response(client.request("POST", "/start", [("content-type", "text/plain")], b'{"path":"a","arg":"b"}'))
    assert fields(r)[":status"] == "415"
    assert r["body"] == b"The request's content-type is not supported"


def test_a_stream_waiting_for_its_body_holds_no_other(client):
    start = client.request("POST", "/start", [("content-type", "application/json")], end=False)
    ping = client.request("GET", "/ping")
    assert fields(client.response(ping))[":status"] == "200"
    assert client.responses[start]["headers"] is None
    # Not a valid start body on purpose: nothing gets launched, the reply is a 400.
    client.send_body(start, b"{")
    r = client.response(start)
    assert fields(r)[":status"] == "400"
    assert r["body"].startswith(b"Request body deserialize error: ")


def test_reset_start_stream_leaves_the_connection_serving(client):
    start = client.request("POST", "/start", [("content-type", "application/json")], end=False)
    client.conn.reset_stream(start)
    client.flush()
    r = client.response(client.request("GET", "/ping"))
    assert fields(r)[":status"] == "200"
    assert client.responses[start]["headers"] is None


def test_many_streams_on_one_connection(client):
    ids = [client.request("GET", "/ping") if i % 2 else client.request("PUT", "/x") for i in range(400)]
    for i, sid in enumerate(ids):
        assert fields(client.response(sid))[":status"] == ("200" if i % 2 else "405")


def test_header_list_over_the_limit_gets_431(client):
    # HPACK indexes the repeated field, so this is small on the wire but
    # 4200 * (5 + 4000 + 32) bytes as a header list.
    big = [("x-big", "v" * 4000)] * 4200
    r = client.response(client.request("GET", "/ping", big))
    assert fields(r)[":status"] == "431"
    assert r["body"] == b""
    assert fields(client.response(client.request("GET", "/ping")))[":status"] == "200"


def test_connection_error_ends_with_goaway(client):
    client.wait(lambda: any(isinstance(e, h2.events.RemoteSettingsChanged) for e in client.events))
    # A DATA frame on stream 0.
    client.sock.sendall(b"\x00\x00\x01\x00\x00\x00\x00\x00\x00x")
    client.wait(lambda: client.terminated is not None)
    assert client.terminated == h2.errors.ErrorCodes.PROTOCOL_ERROR
    while not client.closed:
        client.pump()


@pytest.mark.skipif(shutil.which("curl") is None, reason="no curl")
def test_curl_prior_knowledge(target):
    host, port = target
    out = subprocess.run(["curl", "-s", "--http2-prior-knowledge", "-o", "-", "-w", "\n%{http_version} %{http_code}",
                          f"http://{host}:{port}/ping"], capture_output=True, timeout=30, check=True).stdout
    body, status = out.rsplit(b"\n", 1)
    assert status == b"2 200"
    assert re.fullmatch(rb"[0-9a-f]{64}", body)
