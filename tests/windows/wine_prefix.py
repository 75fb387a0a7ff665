"""What the Windows tests share: Wine, the test run's prefix (a scratch Windows user profile) and
paths as Windows programs under Wine name them.

SOSTRA_WINE names wine, WINEPREFIX the prefix; SOSTRA_REQUIRE_ALL_TESTS=1 (the test command) makes
a test that cannot run fail instead of skip.
"""

import os
import re
import subprocess
import tempfile
import time
from pathlib import Path

WINE = os.environ.get("SOSTRA_WINE", "wine")
PREFIX = Path(os.environ.get("WINEPREFIX", ""))
REQUIRE_ALL = os.environ.get("SOSTRA_REQUIRE_ALL_TESTS") == "1"
WINE_ENV = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")


def windows_path(path):
    """A Linux path as Windows programs under Wine name it (drive Z: is the Linux root)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def run_windows(*args, timeout=300):
    """Runs a Windows program under Wine; its failure fails the test, with what it printed."""
    result = subprocess.run([WINE, *map(str, args)], capture_output=True, text=True, timeout=timeout, env=WINE_ENV)
    if result.returncode != 0:
        raise AssertionError(f"wine {' '.join(map(str, args))} failed ({result.returncode}):\n{result.stdout[-2000:]}\n{result.stderr[-2000:]}")
    return result


def drive_c(*parts):
    """A path on the prefix's drive C:."""
    return PREFIX.joinpath("drive_c", *parts)


def run_command_line(command_line, timeout=300):
    """Runs a Windows command line as it is written and waits for it to end, as a deployment tool
    runs a command that an installer registered: its exit code. (Wine quotes an argument with a
    space in it, and NSIS reads its _?= only unquoted: a batch file passes the line unchanged.)"""
    assert not re.search(r'[%^&|<>]', command_line), f"cmd would not pass this line as written: {command_line}"
    with tempfile.TemporaryDirectory() as scratch:
        batch = Path(scratch, "run.bat")
        batch.write_text(f"@{command_line}\r\n@exit /b %ERRORLEVEL%\r\n")
        return subprocess.run([WINE, "cmd", "/c", windows_path(batch)], capture_output=True, timeout=timeout,
                              env=WINE_ENV).returncode


def registry_values(key):
    """{value name: data as text} of a registry key, or None when there is no such key."""
    result = subprocess.run([WINE, "reg", "query", key], capture_output=True, text=True, timeout=120, env=WINE_ENV)
    if result.returncode != 0:
        return None
    lines = result.stdout.replace("\r", "").splitlines()
    return dict(value.groups() for line in lines if (value := re.match(r"\s+(\S+)\s+REG_\w+\s+(.*)$", line)))


def gone(path, timeout=60):
    """Whether a path is gone, or goes within the time given."""
    deadline = time.monotonic() + timeout
    while path.exists() and time.monotonic() < deadline:
        time.sleep(0.2)
    return not path.exists()
