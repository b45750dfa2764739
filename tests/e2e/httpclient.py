"""A small raw-socket HTTP/1.1 client: the tests see every byte the service sends."""
import socket


class Response(tuple):
    """(status, headers, body); headers maps lowercase names to the first value.

    Also: .reason, .header_list (name, value) in wire order, .raw bytes of the head.
    """

    def __new__(cls, status, reason, header_list, body, raw_head):
        headers = {}
        for name, value in header_list:
            headers.setdefault(name.lower(), value)
        self = super().__new__(cls, (status, headers, body))
        self.reason = reason
        self.header_list = header_list
        self.raw_head = raw_head
        return self

    status = property(lambda self: self[0])
    headers = property(lambda self: self[1])
    body = property(lambda self: self[2])


def read_until_close(sock: socket.socket, timeout=30.0) -> bytes:
    sock.settimeout(timeout)
    chunks = []
    while True:
        data = sock.recv(65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


def parse_responses(data: bytes, head_only=False):
    """Every response in data, in order, interim (1xx) replies included."""
    out = []
    while data:
        end = data.find(b"\r\n\r\n")
        if end < 0:
            raise ValueError(f"incomplete head: {data[:200]!r}")
        raw_head, data = data[:end + 4], data[end + 4:]
        lines = raw_head[:-4].decode("latin-1").split("\r\n")
        _, status, reason = (lines[0].split(" ", 2) + [""])[:3]
        header_list = [tuple(x.strip() for x in line.split(":", 1)) for line in lines[1:]]
        status = int(status)
        length = 0
        for name, value in header_list:
            if name.lower() == "content-length":
                length = int(value)
        if status < 200 or head_only:
            length = 0
        body, data = data[:length], data[length:]
        out.append(Response(status, reason, header_list, body, raw_head))
    return out


def complete_responses(data: bytes, head_only=False):
    """The responses that have fully arrived in data."""
    out = []
    while True:
        end = data.find(b"\r\n\r\n")
        if end < 0:
            return out
        try:
            first = parse_responses(data[:end + 4], head_only=True)[0]
        except ValueError:
            return out
        length = 0 if (head_only or first.status < 200) else int(first.headers.get("content-length", "0"))
        if len(data) < end + 4 + length:
            return out
        out.extend(parse_responses(data[:end + 4 + length], head_only))
        data = data[end + 4 + length:]


class Api:
    def __init__(self, host, port):
        self.host, self.port = host, port

    def connect(self, timeout=30.0) -> socket.socket:
        return socket.create_connection((self.host, self.port), timeout=timeout)

    def exchange(self, raw: bytes, head_only=False, timeout=60.0, until_replies=None):
        """Sends raw bytes and returns the responses read until the service
        closes, or until `until_replies` final replies have arrived."""
        with self.connect(timeout) as s:
            s.sendall(raw)
            if until_replies is None:
                return parse_responses(read_until_close(s, timeout), head_only)
            s.settimeout(timeout)
            data = b""
            while True:
                with_complete = complete_responses(data, head_only)
                if sum(r.status >= 200 for r in with_complete) >= until_replies:
                    return with_complete
                chunk = s.recv(65536)
                if not chunk:
                    return parse_responses(data, head_only)
                data += chunk

    def request(self, method, path, headers=None, body=b"", timeout=60.0):
        if isinstance(body, str):
            body = body.encode()
        head = [f"{method} {path} HTTP/1.1", f"host: {self.host}:{self.port}", "connection: close"]
        names = {k.lower() for k in (headers or {})}
        for k, v in (headers or {}).items():
            head.append(f"{k}: {v}")
        if body or (method == "POST" and "content-length" not in names and "transfer-encoding" not in names):
            head.append(f"content-length: {len(body)}")
        raw = ("\r\n".join(head) + "\r\n\r\n").encode() + body
        replies = self.exchange(raw, head_only=(method == "HEAD"), timeout=timeout)
        finals = [r for r in replies if r.status >= 200]
        assert len(finals) == 1, replies
        return finals[0]

    def start(self, path, arg, timeout=120.0):
        import json
        return self.request("POST", "/start", {"content-type": "application/json"},
                            json.dumps({"path": path, "arg": arg}), timeout=timeout)
