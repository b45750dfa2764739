#!/usr/bin/python3
"""Benchmarks, each printed as a ratio against a reference measured in the same run.

  core    the HTTP/1 core's full GET /ping cycle against http_parser parsing the same bytes
  h1      h2load --h1 against the service under Wine, next to nginx serving 64 bytes natively
  h2      h2load over HTTP/2 against the service, next to nginx's cleartext HTTP/2
  hash    a mismatching start on a 1 GiB file against a bare CNG loop (same Wine) and openssl

Usage: bench/run.py [SECTION ...]   (default: all)
"""
import contextlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from conftest import Service, Wine, port_open, service_pids, wait_for  # noqa: E402
from httpclient import Api  # noqa: E402

WIN_BUILD = ROOT / "build" / "win"
BENCH = ROOT / "build" / "bench"
NGINX_H1, NGINX_H2 = 48080, 48081


def row(label, ours, ref, unit, higher_is_better=True):
    ratio = (ours / ref) if higher_is_better else (ref / ours)
    print(f"  {label:<44} ours {ours:>12.1f} {unit:<8} reference {ref:>12.1f} {unit:<8} ratio {ratio:6.2f}x")


# ------------------------------------------------------------------ core
def bench_core():
    print("core: full GET /ping cycle vs http_parser parse only (ns per request; ratio > 1: ours faster)")
    exe = BENCH / "native" / "http1_bench"
    if not exe.exists():
        print("  (no http1_bench built)")
        return
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=0.5"],
                         capture_output=True, text=True, check=True).stdout
    results = {b["name"]: b["cpu_time"] for b in json.loads(out)["benchmarks"]}
    # Pairs: ping_cycle/ours/<header fields> and ping_parse/http_parser/<header fields>.
    for name, ours in results.items():
        if not name.startswith("ping_cycle/ours/"):
            continue
        fields = name.rsplit("/", 1)[-1]
        ref = results.get("ping_parse/http_parser/" + fields)
        if ref:
            row(f"GET /ping with {fields} header field(s)", ours, ref, "ns", False)


# ------------------------------------------------------------------ servers
@contextlib.contextmanager
def nginx():
    d = Path(tempfile.mkdtemp(prefix="qor-nginx-"))
    body = "x" * 63 + "\n"  # a 64-byte reply, like the digest
    (d / "nginx.conf").write_text(f"""
worker_processes 1;
daemon off;
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  keepalive_requests 1000000;
  server {{ listen 127.0.0.1:{NGINX_H1}; location / {{ return 200 "{body}"; }} }}
  server {{ listen 127.0.0.1:{NGINX_H2} http2; location / {{ return 200 "{body}"; }} }}
}}
""")
    p = subprocess.Popen(["nginx", "-c", str(d / "nginx.conf"), "-p", str(d)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    try:
        wait_for(lambda: port_open(port=NGINX_H1) and port_open(port=NGINX_H2), "nginx", 10)
        yield
    finally:
        p.terminate()
        p.wait()
        shutil.rmtree(d, ignore_errors=True)


@contextlib.contextmanager
def wine_service():
    if port_open():
        sys.exit("bench: 127.0.0.1:47890 is taken; stop whatever listens there first")
    wine = Wine(BENCH / "prefix")
    wine.up()
    service = Service(wine)
    service.install(WIN_BUILD / "qorHelperService.exe")
    try:
        service.start()
        yield wine, service
    finally:
        with contextlib.suppress(Exception):
            service.stop()
        wine.down()


def service_rss_kib():
    pids = service_pids()
    if not pids:
        return 0
    status = Path(f"/proc/{pids[0]}/status").read_text()
    return int(re.search(r"VmRSS:\s+(\d+)", status).group(1))


def h2load(url, args, duration=5):
    with tempfile.NamedTemporaryFile() as log:
        out = subprocess.run(["h2load", *args, "-D", str(duration), "--warm-up-time=1", "--log-file", log.name, url],
                             capture_output=True, text=True).stdout
        m = re.search(r"finished in [\d.]+\w+, ([\d.]+) req/s", out)
        rps = float(m.group(1)) if m else 0.0
        lat = []
        for line in Path(log.name).read_text().splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[1] == "200":
                lat.append(int(parts[2]))  # microseconds
        p99 = statistics.quantiles(lat, n=100)[98] / 1000 if len(lat) >= 100 else float("nan")
        return rps, p99


def load_table(title, cases, ours_url, ref_url, proto_args):
    print(title)
    for label, args in cases:
        ours, ours_p99 = h2load(ours_url, proto_args + args)
        rss = service_rss_kib()
        ref, ref_p99 = h2load(ref_url, proto_args + args)
        row(label + " req/s", ours, ref, "req/s")
        print(f"  {'':<44} p99 ours {ours_p99:.2f} ms, reference {ref_p99:.2f} ms; service RSS {rss / 1024:.1f} MiB")


def bench_h1():
    cases = [("1 connection", ["-c1"]), ("16 connections", ["-c16"]), ("256 connections", ["-c256"]),
             ("16 connections, pipelined 16", ["-c16", "-m16"])]
    with nginx(), wine_service():
        load_table("h1: h2load --h1 GET /ping, service under Wine vs nginx natively (ratio < 1: Wine's cost)",
                   cases, "http://127.0.0.1:47890/ping", f"http://127.0.0.1:{NGINX_H1}/", ["--h1"])


def bench_h2():
    cases = [("1 conn, 1 stream", ["-c1", "-m1"]), ("1 conn, 32 streams", ["-c1", "-m32"]),
             ("16 conns, 1 stream", ["-c16", "-m1"]), ("16 conns, 32 streams", ["-c16", "-m32"])]
    with nginx(), wine_service():
        load_table("h2: h2load GET /ping over HTTP/2, service under Wine vs nginx h2c natively",
                   cases, "http://127.0.0.1:47890/ping", f"http://127.0.0.1:{NGINX_H2}/", [])


# ------------------------------------------------------------------ hashing
def bench_hash():
    print("hash: mismatching start on a 1 GiB file (seconds; ratio >= 0.95 means little overhead)")
    with wine_service() as (wine, service):
        big = wine.drive_c / "bench" / "big.bin"
        big.parent.mkdir(parents=True, exist_ok=True)
        if not big.exists() or big.stat().st_size != 1 << 30:
            with open(big, "wb") as f:
                block = os.urandom(1 << 20)
                for _ in range(1024):
                    f.write(block)
        win_big = wine.to_windows_path(big)
        api = Api("127.0.0.1", 47890)

        def timed(fn):
            t = time.monotonic()
            fn()
            return time.monotonic() - t

        peak = [0]

        def start_and_watch():
            import threading
            done = threading.Event()

            def watch():
                while not done.is_set():
                    peak[0] = max(peak[0], service_rss_kib())
                    time.sleep(0.05)
            w = threading.Thread(target=watch)
            w.start()
            try:
                r = api.start(win_big, "x", timeout=600)
                assert b"is: " in r.body
            finally:
                done.set()
                w.join()

        before = service_rss_kib()
        ours = min(timed(start_and_watch) for _ in range(3))
        shutil.copy(WIN_BUILD / "cng_hash.exe", wine.drive_c / "bench" / "cng_hash.exe")
        bare = min(timed(lambda: wine.run([wine.drive_c / "bench" / "cng_hash.exe", win_big], check=True, timeout=600))
                   for _ in range(3))
        native = timed(lambda: subprocess.run(["openssl", "dgst", "-sha256", str(big)], capture_output=True, check=True))
        row("start request vs bare CNG loop (same Wine)", ours, bare, "s", False)
        row("start request vs openssl natively (CPU limit)", ours, native, "s", False)
        print(f"  service RSS before {before / 1024:.1f} MiB, peak while hashing {peak[0] / 1024:.1f} MiB")

        # Latency from a start request to the child running (a verified start).
        child = wine.drive_c / "bench" / "example_child.exe"
        shutil.copy(WIN_BUILD / "example_child.exe", child)
        samples = []
        for _ in range(10):
            samples.append(timed(lambda: api.start(wine.to_windows_path(child), "sleep:60000")))
        api.request("POST", "/stop")
        print(f"  start of the example child (hash + stop + launch): median {statistics.median(samples) * 1000:.1f} ms")


SECTIONS = {"core": bench_core, "h1": bench_h1, "h2": bench_h2, "hash": bench_hash}

if __name__ == "__main__":
    for name in sys.argv[1:] or list(SECTIONS):
        SECTIONS[name]()
        print()
