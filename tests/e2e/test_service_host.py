"""The service host and the listener: start-up, controls, stop, fatal lines."""
import socket

import pytest

from conftest import HOST, PORT, SERVICE, WIN_BUILD, service_pids, wait_for
from httpclient import Api


@pytest.mark.parametrize("args", [[], ["--help", "x y"]])
def test_outside_the_scm_one_error_line_and_status_1(wine, args):
    r = wine.run([WIN_BUILD / "qorHelperService.exe", *args])
    assert r.returncode == 1
    assert r.stdout == b""
    # One line ending in a bare line feed; it names the code and quotes the
    # system's text (Wine's wording differs from Windows').
    assert r.stderr.startswith(b"Error: ") and r.stderr.endswith(b'"\n')
    assert r.stderr.count(b"\n") == 1 and b"\r" not in r.stderr
    assert b" 1063 " in r.stderr


def test_control_handler_answers(wine):
    # Called directly: Wine's SCM does not hand the handler's 120 back.
    r = wine.run([WIN_BUILD / "host_check.exe", "controls"], check=True)
    answers = dict(line.split() for line in r.stdout.decode().splitlines())
    assert answers.pop("4") == "0"  # Interrogate
    assert set(answers.values()) == {"120"}, answers
    assert {"2", "3", "5", "15", "128", "255"} <= set(answers)


def test_controls_through_the_scm_leave_the_service_running(api, wine):
    for code in (4, 128, 200):
        r = wine.run([WIN_BUILD / "control_sender.exe", SERVICE, code])
        # Windows answers 128 and 200 with the handler's 120; Wine's SCM
        # drops that answer and reports success.
        assert r.stdout.strip() in (b"ok", b"error 120", b"error 1052"), r.stdout
    assert api.request("GET", "/ping").status == 200


def test_start_arguments_are_ignored(service, wine):
    service.stop()
    wine.run(["sc", "start", SERVICE, "--port", "1", "x y"])
    wait_for(service.running, "the service to listen")
    assert Api(HOST, PORT).request("GET", "/ping").status == 200


def test_stop_ends_the_process_and_closes_the_port(api, service, wine):
    pids = service_pids()
    assert pids
    held = api.connect()  # an open connection does not hold the process up
    wine.run([WIN_BUILD / "control_sender.exe", SERVICE, 1])
    wait_for(lambda: not service_pids(), "the service process to end")
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection((HOST, PORT), timeout=2)
    held.settimeout(5)
    try:
        assert held.recv(1) == b""
    except ConnectionResetError:
        pass
    held.close()


def test_port_taken_ends_the_service_with_the_bind_line(service, wine):
    service.stop()
    blocker = socket.socket()
    # Connections of earlier tests may linger in TIME_WAIT.
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind((HOST, PORT))
    blocker.listen()
    try:
        wine.run(["sc", "start", SERVICE])
        # Reported running before the bind, then gone once the bind failed.
        wait_for(lambda: not service_pids(), "the service to give up", timeout=30)
        # The service's standard error goes nowhere under the SCM: the same
        # code path, run directly, shows the line.
        r = wine.run([WIN_BUILD / "host_check.exe", "bind"])
        assert r.returncode != 0
        line = r.stderr.decode()
        assert line.startswith("error binding to 127.0.0.1:47890: error creating server listener: ")
        # Windows: "<message> (os error 10048)". Wine has no message for
        # 10048, so the fallback form of the same text appears.
        assert line.endswith("(os error 10048)\n") or line.endswith(
            ": OS Error 10048 (FormatMessageW() returned error 317)\n"), line
        assert r.stdout == b""
    finally:
        blocker.close()


def test_worker_thread_failure_line(wine):
    r = wine.run([WIN_BUILD / "host_check.exe", "spawn-fatal"])
    assert r.returncode != 0
    assert r.stderr.startswith(b"OS can't spawn worker thread: ")
    assert r.stderr.endswith(b")\n") and r.stdout == b""


def test_only_ipv4_loopback_listens(api):
    with pytest.raises(OSError):
        socket.create_connection(("::1", PORT), timeout=2)


def test_listening_and_accepted_sockets_are_not_inheritable(service, wine):
    service.stop()  # the check runs the real listener on the service's port
    r = wine.run([WIN_BUILD / "host_check.exe", "inherit"], timeout=60)
    assert r.returncode == 0, r.stderr
    sockets = [line.split() for line in r.stdout.decode().splitlines()]
    assert len(sockets) >= 2, sockets  # the listener and the accepted connection
    assert all(flag == "0" for _, _, _, flag in sockets), sockets
