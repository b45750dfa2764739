"""The launcher seen through the real service: verification, start, stop,
the child's standard error in the log, and what the child receives.

The example child reports what it sees (see tools/example_child.cpp): each
test copies it into a scratch folder of its own (the copy has the same digest)
and reads its reports from files there.
"""

import contextlib
import hashlib
import json
import os
import shutil
import socket
import subprocess
import time
import uuid

import pytest

from conftest import NO_ASLR

MISMATCH_HEAD = "The SHA256 hash of the program requesting execution is: "
MISMATCH_MID = ". The helper program only allows execution of applications with the SHA256 hash: "


def start(api, path, arg):
    body = json.dumps({"path": path, "arg": arg}).encode()
    status, _, reply = api.request("POST", "/start", {"Content-Type": "application/json"}, body)
    assert status == 200
    return reply.decode()


def stop(api):
    status, _, reply = api.request("POST", "/stop")
    assert status == 200
    return reply.decode()


def log_lines(api):
    status, _, body = api.request("GET", "/logs")
    assert status == 200
    text = body.decode()
    # Each entry ends with a line feed and entries are joined with another one.
    return [] if not text else text[:-1].split("\n\n")


def eventually(probe, what, ceiling=30.0):
    """Polls until probe() gives a true value; the ceiling only bounds a hang."""
    deadline = time.monotonic() + ceiling
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            pytest.fail(f"never happened: {what}")
        time.sleep(0.05)


def reports(path):
    try:
        with open(path, encoding="ascii") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


class Scratch:
    """A folder of its own with a copy of the example child in it."""

    def __init__(self, artifacts, wine, name="child.exe"):
        self.dir = os.path.join(artifacts.tmp, "launcher-" + uuid.uuid4().hex[:12])
        os.makedirs(self.dir)
        self.wine = wine
        self.exe = os.path.join(self.dir, name)
        shutil.copyfile(os.path.join(artifacts.exe_dir, "example_child.exe"), self.exe)
        self.win_exe = wine.to_windows_path(self.exe)

    def file(self, name):
        return os.path.join(self.dir, name)

    def win(self, name):
        return self.wine.to_windows_path(self.file(name))

    def record_runs(self):
        """From now on every start of the copy appends its argv report here."""
        open(self.exe + ".runs", "w").close()
        return self.exe + ".runs"


@pytest.fixture
def scratch(artifacts, wine, api):
    s = Scratch(artifacts, wine)
    yield s
    stop(api)


def start_sleeper(api, s, tag):
    """Starts a child that reports its pid and then sleeps until terminated."""
    assert start(api, s.win_exe, f"out:{s.win(tag + '.json')};pid;sleep:inf") == ""
    return eventually(lambda: reports(s.file(tag + ".json")), "sleeper reported its pid")[0]["pid"]


def watch_exit(wine, s, pid, tag):
    """A second example child, outside the service, that reports how `pid` ends."""
    proc = subprocess.Popen([*NO_ASLR, "wine", s.exe, f"out:{s.win(tag)};wait:{pid}"], env=wine.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc


def is_alive(wine, s, pid):
    out = s.file(f"alive-{uuid.uuid4().hex[:8]}.json")
    wine.run([s.exe, f"out:{wine.to_windows_path(out)};alive:{pid}"])
    return eventually(lambda: reports(out), "alive report")[0]["alive"]


# ---------------------------------------------------------------- verification

def test_unreadable_paths_get_the_mismatch_with_an_empty_digest(api, artifacts):
    _, _, digest = api.request("GET", "/ping")
    expected = MISMATCH_HEAD + MISMATCH_MID + digest.decode() + "."
    before = log_lines(api)
    for path in ["C:\\no\\such\\program.exe", "", "C:\\windows", "C:\\x\u0000.exe"]:
        assert start(api, path, "x") == expected, path
    assert log_lines(api) == before  # mismatches are not logged


def test_other_content_shows_its_own_digest(api, artifacts, wine):
    s = Scratch(artifacts, wine)
    with open(s.file("other.exe"), "wb") as f:
        f.write(b"a" * 4097)
    _, _, allowed = api.request("GET", "/ping")
    assert start(api, s.win("other.exe"), "x") == (
        MISMATCH_HEAD + hashlib.sha256(b"a" * 4097).hexdigest() + MISMATCH_MID + allowed.decode() + ".")


def test_mismatch_leaves_the_running_child_alone(api, scratch, wine):
    pid = start_sleeper(api, scratch, "running")
    assert start(api, "C:\\no\\such.exe", "x").startswith(MISMATCH_HEAD)
    assert is_alive(wine, scratch, pid)


# ---------------------------------------------------------------- start and stop

def test_second_start_terminates_the_first_with_exit_code_1(api, scratch, wine):
    first = start_sleeper(api, scratch, "first")
    watcher = watch_exit(wine, scratch, first, "first-exit.json")
    eventually(lambda: is_alive(wine, scratch, first), "first child running")
    second = start_sleeper(api, scratch, "second")
    assert eventually(lambda: reports(scratch.file("first-exit.json")), "first child's end")[0]["exit"] == 1
    watcher.wait(timeout=60)

    watcher = watch_exit(wine, scratch, second, "second-exit.json")
    eventually(lambda: is_alive(wine, scratch, second), "second child running")
    assert stop(api) == ""
    assert eventually(lambda: reports(scratch.file("second-exit.json")), "second child's end")[0]["exit"] == 1
    watcher.wait(timeout=60)


def test_stop_without_a_child_and_after_the_child_ended(api, scratch):
    assert stop(api) == ""
    assert start(api, scratch.win_exe, f"out:{scratch.win('done.json')};pid;exit:3") == ""
    eventually(lambda: reports(scratch.file("done.json")), "child ran")
    assert stop(api) == ""


def test_concurrent_starts_leave_one_child_that_stop_reaches(api, scratch, wine):
    from concurrent.futures import ThreadPoolExecutor

    def one(i):
        return start(api, scratch.win_exe, f"out:{scratch.win(f'c{i}.json')};pid;sleep:inf")

    with ThreadPoolExecutor(max_workers=6) as pool:
        assert list(pool.map(one, range(12))) == [""] * 12
    eventually(lambda: any(reports(scratch.file(f"c{i}.json")) for i in range(12)), "the surviving child ran")
    stop(api)
    # Every child that got far enough to report its pid must be gone after one stop.
    pids = [r[0]["pid"] for i in range(12) if (r := reports(scratch.file(f"c{i}.json")))]
    assert pids
    assert not any(is_alive(wine, scratch, pid) for pid in pids)


# ---------------------------------------------------------------- what the child receives

WORKED_ARGUMENTS = [
    ("", '""'),
    ("run", "run"),
    ("--port 9000", '"--port 9000"'),
    ('a"b', 'a\\"b'),
    ('x\\"y', 'x\\\\\\"y'),
    ("C:\\dir\\", "C:\\dir\\"),
    ("C:\\my dir\\", '"C:\\my dir\\\\"'),
    ("tab\there", '"tab\there"'),
    ("\u00e9t\u00e9 \u20ac", '"\u00e9t\u00e9 \u20ac"'),
]


def test_child_receives_its_argument_unchanged(api, scratch):
    runs = scratch.record_runs()
    for arg, encoded in WORKED_ARGUMENTS:
        open(runs, "w").close()
        assert start(api, scratch.win_exe, arg) == ""
        report = eventually(lambda: reports(runs), f"child started for {arg!r}")[0]
        assert report["argv"] == [scratch.win_exe, arg]
        assert report["cmdline"] == f'"{scratch.win_exe}" {encoded}'


def test_child_gets_the_services_std_handles_and_the_stderr_pipe(api, scratch):
    runs = scratch.record_runs()
    assert start(api, scratch.win_exe, "x") == ""
    report = eventually(lambda: reports(runs), "child started")[0]
    # On Windows a service has no standard input or output, so the child gets
    # null. Wine's SCM hands its services the null device instead ("char"),
    # and the child gets duplicates of those.
    assert report["stdin"] in ("null", "char") and report["stdout"] == report["stdin"]
    assert report["stderr"] == "pipe"


def test_child_inherits_no_socket_of_the_service(api, scratch, wine):
    # An extra open connection, so that the service certainly holds an accepted socket.
    host, port = "127.0.0.1", 47890
    with socket.create_connection((host, port)):
        assert start(api, scratch.win_exe, f"out:{scratch.win('inherit.json')};inherit;sleep:inf") == ""
        report = eventually(lambda: reports(scratch.file("inherit.json")), "inherit report")[0]
    # Under Wine getsockopt fails on an inherited socket, which then shows as a pipe.
    assert report["sockets"] == [] and report["pipes"] == []


def test_nul_in_argument_is_refused_and_logged(api, scratch):
    reply = start(api, scratch.win_exe, "a\u0000b")
    assert reply == "nul byte found in provided data"
    assert log_lines(api)[-1] == reply


# ---------------------------------------------------------------- standard error to the log

def test_stderr_lines_reach_the_log(api, scratch):
    assert start(api, scratch.win_exe, "stderr:a\\r\\nb") == ""
    eventually(lambda: log_lines(api)[-2:] == ["a", "b"], "lines a and b in the log")


def test_stdout_is_not_captured(api, scratch):
    assert start(api, scratch.win_exe, "stdout:only-out\\n;stderr:only-err\\n") == ""
    eventually(lambda: log_lines(api)[-1:] == ["only-err"], "stderr line in the log")
    assert "only-out" not in log_lines(api)


def test_log_keeps_the_last_hundred_lines(api, scratch):
    lines = [f"line {i}" for i in range(1, 151)]
    assert start(api, scratch.win_exe, "stderr:" + "\\n".join(lines) + "\\n") == ""
    eventually(lambda: log_lines(api) == lines[50:], "the last 100 lines, oldest first")


# ---------------------------------------------------------------- paths and resources

def test_long_path_is_started_through_the_prefix(api, artifacts, wine):
    # A drive path of 247 to 259 characters needs the \\?\ prefix to start.
    base = wine.to_windows_path(artifacts.tmp)
    name = "child.exe"
    room = 250 - len(base) - 1 - len(name) - 1
    folder = os.path.join(artifacts.tmp, "d" * room)
    os.makedirs(folder)
    s_exe = os.path.join(folder, name)
    shutil.copyfile(os.path.join(artifacts.exe_dir, "example_child.exe"), s_exe)
    win_exe = wine.to_windows_path(s_exe)
    assert 247 <= len(win_exe) <= 259
    open(s_exe + ".runs", "w").close()
    try:
        assert start(api, win_exe, "x") == ""
        report = eventually(lambda: reports(s_exe + ".runs"), "the long-path child ran")[0]
        # The first word of the command line is the path as the client gave it.
        assert report["cmdline"] == f'"{win_exe}" x'
    finally:
        stop(api)


def open_fds(pid):
    fds = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        with contextlib.suppress(FileNotFoundError):
            fds[fd] = os.readlink(f"/proc/{pid}/fd/{fd}")
    return fds


def test_start_stop_cycles_leak_no_handles(api, scratch):
    # GetProcessHandleCount is always 0 under Wine; the service's Linux
    # process holds a descriptor for each pipe, process and file it has open,
    # so a handle leaked per cycle would show as a thousand more of them.
    from conftest import service_pids
    pid = service_pids()[0]
    for _ in range(5):  # let caches settle
        start(api, scratch.win_exe, "sleep:inf")
        stop(api)
    before = open_fds(pid)
    for i in range(1000):
        assert start(api, scratch.win_exe, "stderr:x;sleep:inf") == "", i
        assert stop(api) == ""
    # The last children's standard-error readers (threads, each with Wine's
    # own descriptors) may still be winding down.
    with contextlib.suppress(BaseException):
        eventually(lambda: len(open_fds(pid)) <= len(before), "descriptors back to where they were")
    after = open_fds(pid)
    assert len(after) <= len(before), {fd: target for fd, target in after.items() if before.get(fd) != target}


# ---------------------------------------------------------------- other allowed files

def test_batch_scripts_run_through_cmd(artifacts, wine, service_with_digest):
    s = Scratch(artifacts, wine)
    script = b"@echo off\r\n>&2 echo batch [%~1]\r\n"
    for name in ("run.bat", "RUN2.CMD"):
        with open(s.file(name), "wb") as f:
            f.write(script)
    with service_with_digest(hashlib.sha256(script).hexdigest()) as api:
        assert start(api, s.win("run.bat"), "x-y.txt") == ""
        eventually(lambda: "batch [x-y.txt]" in log_lines(api), "the script ran")
        assert start(api, s.win("RUN2.CMD"), "two words") == ""
        eventually(lambda: "batch [two words]" in log_lines(api), "the .CMD script ran")
        assert start(api, s.win("run.bat"), "a\nb") == "batch file arguments are invalid"
        assert log_lines(api)[-1] == "batch file arguments are invalid"


def test_a_file_the_system_cannot_run_reports_the_os_error(artifacts, wine, service_with_digest):
    s = Scratch(artifacts, wine)
    content = b"this is not a program\r\n"
    with open(s.file("bad.exe"), "wb") as f:
        f.write(content)
    with service_with_digest(hashlib.sha256(content).hexdigest()) as api:
        reply = start(api, s.win("bad.exe"), "x")
        # Wine's wording differs from Windows'; the structure and the code do not.
        assert reply.endswith(" (os error 193)") or reply.startswith("OS Error 193 ")
        assert log_lines(api)[-1] == reply
