"""Dispatch as clients see it: ping, the 405 replies, never a 404."""
import re

import pytest

DIGEST = re.compile(rb"^[0-9a-f]{64}$")


@pytest.mark.parametrize("target", ["/ping", "/ping/", "/ping/x/y", "/ping?x=1"])
def test_ping(api, target):
    r = api.request("GET", target)
    assert r.status == 200
    assert r.headers["content-type"] == "text/plain; charset=utf-8"
    assert DIGEST.match(r.body)
    assert [n for n, _ in r.header_list] == ["content-type", "content-length", "date"]


@pytest.mark.parametrize("method,target", [
    ("GET", "/"), ("GET", "/Ping"), ("GET", "//ping"), ("GET", "/p%69ng"), ("GET", "/pingx"),
    ("PUT", "/x"), ("POST", "/ping"), ("POST", "/logs"), ("GET", "/stop"), ("GET", "/start"),
    ("OPTIONS", "/ping"), ("DELETE", "/stop"),
])
def test_no_route_is_405(api, method, target):
    r = api.request(method, target)
    assert r.status == 405
    assert r.body == b"HTTP method not allowed"
    assert r.headers["content-type"] == "text/plain; charset=utf-8"
    assert "allow" not in r.headers


def test_head_gets_the_405_head_without_body(api):
    r = api.request("HEAD", "/ping")
    assert r.status == 405
    assert r.headers["content-length"] == "23"
    assert r.body == b""


def test_logs_content_type_is_plain(api):
    r = api.request("GET", "/logs")
    assert r.status == 200
    assert [v for n, v in r.header_list if n == "content-type"] == ["text/plain"]


def test_stop_never_reads_its_body(api):
    r = api.request("POST", "/stop", {"content-type": "image/png"}, b"\x00\xff not json")
    assert (r.status, r.body) == (200, b"")
