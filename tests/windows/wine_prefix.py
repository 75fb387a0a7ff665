"""What the Windows tests share: Wine, the test run's prefix (a scratch Windows user profile) and
paths as Windows programs under Wine name them.

SOSTRA_WINE names wine, WINEPREFIX the prefix; SOSTRA_REQUIRE_ALL_TESTS=1 (the test command) makes
a test that cannot run fail instead of skip.
"""

import os
import subprocess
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
