"""The connection layers' socket-level cases, run against the service under Wine.

The same cases run against the native server in tests/native; here they see
Wine's Winsock and the real listener.
"""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "native"))

from test_http1 import *  # noqa: E402,F401,F403
from test_http2 import *  # noqa: E402,F401,F403

from conftest import HOST, PORT  # noqa: E402


@pytest.fixture
def target(service):
    service.start()
    return HOST, PORT
