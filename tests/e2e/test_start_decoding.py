"""Start request decoding as a client sees it, over raw HTTP/1.1 sockets."""

import pytest

from conftest import HOST, PORT
from httpclient import Api

UNSUPPORTED = b"The request's content-type is not supported"
DESERIALIZE = b"Request body deserialize error: "


@pytest.fixture(autouse=True)
def running(service):
    service.start()


def post_start(body, content_type=None, send_body=True, declared_length=None):
    """POST /start; with send_body False only the head goes out, and the
    connection stays open: the reply must come without the body."""
    head = [b"POST /start HTTP/1.1", f"Host: {HOST}:{PORT}".encode()]
    if content_type is not None:
        head.append(b"Content-Type: " + content_type)
    length = len(body) if declared_length is None else declared_length
    head.append(b"Content-Length: " + str(length).encode())
    request = b"\r\n".join(head) + b"\r\n\r\n"
    if send_body:
        request += body
    replies = Api(HOST, PORT).exchange(request, until_replies=1)
    assert len(replies) == 1, replies
    return replies[0]


REFUSED_TYPES = [
    b"text/plain",
    b"*/*",
    b"application/xml",
    b"application/problem+json",
    b"application/json ;charset=utf-8",
    b"application/json; charset",
    b"application/json; a=\"open",
    b"application/json; a=\"\xc3\xa9\"",
]


@pytest.mark.parametrize("content_type", REFUSED_TYPES)
def test_refused_content_type_is_answered_without_reading_the_body(content_type):
    # A large declared body that never comes: the reply cannot wait for it.
    r = post_start(b"", content_type, send_body=False, declared_length=10_000_000)
    assert r.status == 415
    assert r.body == UNSUPPORTED
    assert r.headers["content-type"] == "text/plain; charset=utf-8"


ACCEPTED_TYPES = [
    None,
    b"application/json",
    b"Application/JSON",
    b"application/json; charset=utf-8",
    b"application/json;",
    b"application/json+foo",
]


@pytest.mark.parametrize("content_type", ACCEPTED_TYPES)
def test_accepted_content_type_decodes_the_body(content_type):
    # A body that fails to decode shows that decoding ran...
    r = post_start(b'{"path":"a"}', content_type)
    assert r.status == 400
    assert r.body == DESERIALIZE + b"missing field `arg` at line 1 column 12"
    # ...and one that decodes reaches the start handler, whose reply is a 200
    # whatever it says about a file that does not exist.
    r = post_start(b'["C:\\\\no\\\\such\\\\dir\\\\x.exe","b"]', content_type)
    assert r.status == 200


DECODE_ERRORS = [
    (b"", b"EOF while parsing a value at line 1 column 0"),
    (b"{}", b"missing field `path` at line 1 column 2"),
    (b'{"path":"a"}', b"missing field `arg` at line 1 column 12"),
    (b'{"path":1,"arg":"b"}', b"invalid type: integer `1`, expected a string at line 1 column 9"),
    (b'["a"]', b"invalid length 1, expected struct StartParams with 2 elements at line 1 column 5"),
    (b"[]", b"invalid length 0, expected struct StartParams with 2 elements at line 1 column 2"),
    (b'["a","b","c"]', b"trailing characters at line 1 column 10"),
    (b'\xef\xbb\xbf{"path":"a","arg":"b"}', b"expected value at line 1 column 1"),
    (b'{"path":"a","arg":"b"} x', b"trailing characters at line 1 column 24"),
    (b'{"path":"a","path":[', b"duplicate field `path` at line 1 column 18"),
    (b'{"path":"a","arg":"b",}', b"trailing comma at line 1 column 23"),
    (b'["\xff","b"]', b"invalid unicode code point at line 1 column 4"),
    (b'["\\ud800","b"]', b"unexpected end of hex escape at line 1 column 9"),
    (b'["a",1e400]', b"number out of range at line 1 column 10"),
    (b"1.0", b"invalid type: floating point `1.0`, expected struct StartParams at line 1 column 3"),
    (b'"x"', b'invalid type: string "x", expected struct StartParams at line 1 column 3'),
    (b'{\n  "path": "a",\n  "arg": null\n}', b"invalid type: null, expected a string at line 3 column 13"),
    (b'["\xc3\xa9\xc3\xa9",x]', b"expected value at line 1 column 9"),
]


@pytest.mark.parametrize("body,text", DECODE_ERRORS, ids=[repr(b)[2:30] for b, _ in DECODE_ERRORS])
def test_undecodable_body_gets_400_with_the_error_text(body, text):
    r = post_start(body, b"application/json")
    assert r.status == 400
    assert r.body == DESERIALIZE + text
    assert r.headers["content-type"] == "text/plain; charset=utf-8"


def test_deeply_nested_skipped_member_decodes():
    depth = 1_000_000
    body = b'{"x":' + b"[" * depth + b"]" * depth + b',"path":"a"}'
    r = post_start(body, b"application/json")
    assert r.status == 400
    assert r.body == DESERIALIZE + b"missing field `arg` at line 1 column %d" % len(body)
