"""The real service under Wine's service control manager.

One private Wine prefix (build/e2e/prefix) with its own wineserver for the
whole session; the service is installed there as qorHelperService and
(re)started on demand, so a test may stop it or swap its executable.
"""
import contextlib
import os
import platform
import shutil
import socket
import subprocess
import time
from pathlib import Path

import pytest

from httpclient import Api

ROOT = Path(__file__).resolve().parents[2]
WIN_BUILD = Path(os.environ.get("QOR_WIN_BUILD", ROOT / "build" / "win"))
E2E = ROOT / "build" / "e2e"
PREFIX = E2E / "prefix"
SERVICE = "qorHelperService"
HOST, PORT = "127.0.0.1", 47890
INSTALL_DIR = "C:\\qor"


def port_open(host=HOST, port=PORT):
    with contextlib.suppress(OSError), socket.create_connection((host, port), timeout=0.5):
        return True
    return False


def wait_for(predicate, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


# Wine programs run with address-space randomisation off. With it on, a new
# Wine process now and then finds the fixed address of its shared user data
# taken and dies before it starts ("failed to map the shared user data"),
# which CreateProcessW then reports as error 1359. The setting is inherited,
# so the services and every child the service starts get it too.
NO_ASLR = ["setarch", platform.machine(), "-R"]


class Wine:
    def __init__(self, prefix: Path):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.drive_c = prefix / "drive_c"

    def run(self, args, check=False, timeout=120, **kw):
        kw.setdefault("capture_output", True)
        kw.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.run([*NO_ASLR, "wine", *map(str, args)], env=self.env, check=check, timeout=timeout, **kw)

    def server(self, *args):
        subprocess.run(["wineserver", *args], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def up(self):
        self.server("-k")  # a leftover server of this same prefix
        if not (self.prefix / "system.reg").exists():
            self.prefix.mkdir(parents=True, exist_ok=True)
            subprocess.run([*NO_ASLR, "wineboot", "-i"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=300)
            self.server("-w")  # wineboot's own server finishes (and saves the registry) first
        self.server("-p")
        # Start Wine's own background processes (services, device manager) now,
        # with no pipes of ours: started by a captured command they would hold
        # its output open long after it ended.
        subprocess.run([*NO_ASLR, "wine", "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def down(self):
        self.server("-k")

    def to_windows_path(self, linux_path) -> str:
        rel = Path(linux_path).resolve().relative_to(self.drive_c.resolve())
        return "C:\\" + str(rel).replace("/", "\\")

    def to_linux_path(self, windows_path: str) -> Path:
        assert windows_path[1:3] == ":\\"
        return self.drive_c / windows_path[3:].replace("\\", "/")


def service_pids():
    out = subprocess.run(["pgrep", "-f", "qorHelperService.exe"], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


class Service:
    """The installed service; start() and stop() wait until the port says so."""

    def __init__(self, wine: Wine):
        self.wine = wine
        self.install_dir = wine.to_linux_path(INSTALL_DIR)
        self.exe = self.install_dir / "qorHelperService.exe"
        self.current = None

    def install(self, exe: Path):
        self.install_dir.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(exe, self.exe)
        self.current = exe
        self.wine.run(["sc", "create", SERVICE, "binPath=", INSTALL_DIR + "\\qorHelperService.exe"])

    def running(self):
        return bool(service_pids()) and port_open()

    def start(self):
        if self.running():
            return
        # Another program on the port (a check that ran the listener itself)
        # must be gone first, or the test would talk to it.
        wait_for(lambda: service_pids() or not port_open(), "port 47890 to be free")
        for attempt in range(3):
            self.wine.run(["sc", "start", SERVICE])
            try:
                wait_for(self.running, "the service to listen on 127.0.0.1:47890", timeout=20)
                return
            except AssertionError:
                if attempt == 2:
                    raise

    def stop(self):
        if not service_pids() and not port_open():
            return
        for attempt in range(3):
            # Wine's ControlService reports failure (109) when the service ends
            # the process in its Stop handler; what counts is that it is gone.
            self.wine.run(["sc", "stop", SERVICE])
            try:
                wait_for(lambda: not service_pids() and not port_open(), "the service process to end", timeout=20)
                return
            except AssertionError:
                if attempt == 2:
                    raise

    def swap(self, exe: Path):
        self.stop()
        shutil.copyfile(exe, self.exe)
        self.current = exe
        self.start()


@pytest.fixture(scope="session")
def wine():
    if port_open() and not service_pids():
        pytest.exit("port 127.0.0.1:47890 is taken by another program; free it to run the end-to-end tests",
                    returncode=3)
    w = Wine(PREFIX)
    w.up()
    yield w
    w.down()


@pytest.fixture(scope="session")
def service(wine):
    s = Service(wine)
    s.install(WIN_BUILD / "qorHelperService.exe")
    yield s
    s.stop()


@pytest.fixture
def api(service):
    """The running service (started again if an earlier test stopped it)."""
    service.start()
    return Api(HOST, PORT)


class Artifacts:
    def __init__(self, wine: Wine, tmp: Path):
        self.exe_dir = WIN_BUILD
        self.tmp = tmp
        self.wine = wine

    def win(self, path) -> str:
        return self.wine.to_windows_path(path)


@pytest.fixture
def artifacts(wine, request):
    tmp = wine.drive_c / "qortest" / request.node.name.replace("[", "_").replace("]", "_")[:60]
    shutil.rmtree(tmp, ignore_errors=True)
    tmp.mkdir(parents=True)
    return Artifacts(wine, tmp)


def build_with_digest(digest: str) -> Path:
    """The service built again with another allowed digest (cached per digest)."""
    build = E2E / f"digest-{digest[:16]}"
    if not (build / "qorHelperService.exe").exists():
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                        f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake' / 'mingw-w64.cmake'}",
                        "-DCMAKE_BUILD_TYPE=Release", f"-DALLOWED_DIGEST={digest}",
                        f"-DQOR_DEPS_DIR={ROOT / 'build' / 'deps'}"],
                       check=True, capture_output=True)
        subprocess.run(["ninja", "-C", str(build), "qorHelperService"], check=True, capture_output=True)
    return build / "qorHelperService.exe"


@pytest.fixture
def service_with_digest(service):
    """Context manager: the service rebuilt with another digest, restored after."""
    @contextlib.contextmanager
    def use(digest: str):
        original = service.current
        service.swap(build_with_digest(digest))
        try:
            yield Api(HOST, PORT)
        finally:
            service.swap(original)
    return use
