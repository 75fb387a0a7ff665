"""The Windows x64 build under Wine: its bundle hosted by the Windows sostra-host, the demo and
state blobs compared with the Linux build's, and the installer run as a user would, silently.

SOSTRA_WINE names wine, WINEPREFIX the test run's own prefix (a scratch Windows user profile);
SOSTRA_HOST and SOSTRA_VST3 the Windows host and bundle, SOSTRA_INSTALLER the installer,
SOSTRA_PICTURES the Windows picture tool;
SOSTRA_LINUX_HOST and SOSTRA_LINUX_VST3 the Linux build's, which the comparisons need.
"""

import os
import struct
import subprocess
import tempfile
import time
import unittest
import zlib
from collections import Counter
from pathlib import Path

WINE = os.environ.get("SOSTRA_WINE", "wine")
HOST = os.environ.get("SOSTRA_HOST", "")
BUNDLE = os.environ.get("SOSTRA_VST3", "")
INSTALLER = os.environ.get("SOSTRA_INSTALLER", "")
PICTURES = os.environ.get("SOSTRA_PICTURES", "")
LINUX_HOST = os.environ.get("SOSTRA_LINUX_HOST", "")
LINUX_BUNDLE = os.environ.get("SOSTRA_LINUX_VST3", "")
PREFIX = Path(os.environ.get("WINEPREFIX", ""))
WINE_ENV = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")

# The Linux host keeps the plug-in's settings in a home folder of the test's own.
LINUX_HOME = tempfile.TemporaryDirectory(prefix="sostra-windows-test-home-")
LINUX_ENV = dict(os.environ, HOME=LINUX_HOME.name, XDG_CONFIG_HOME=os.path.join(LINUX_HOME.name, ".config"))


def windows_path(path):
    """A Linux path as Windows programs under Wine name it (drive Z: is the Linux root)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def run_windows(*args, timeout=300):
    result = subprocess.run([WINE, *map(str, args)], capture_output=True, text=True, timeout=timeout, env=WINE_ENV)
    if result.returncode != 0:
        raise AssertionError(f"wine {' '.join(map(str, args))} failed ({result.returncode}):\n{result.stdout[-2000:]}\n{result.stderr[-2000:]}")
    return result


def run_linux(*args):
    result = subprocess.run([LINUX_HOST, *map(str, args)], capture_output=True, text=True, timeout=300, env=LINUX_ENV)
    if result.returncode != 0:
        raise AssertionError(f"sostra-host {' '.join(map(str, args))} failed:\n{result.stderr[-2000:]}")
    return result


def drive_c(*parts):
    return PREFIX.joinpath("drive_c", *parts)


def read_png(path):
    """(width, height, rows of (r, g, b) pixels) of an 8-bit, non-interlaced RGB or RGBA PNG."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    position, idat, header = 8, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 4 if colour == 6 else 3
    raw, stride, rows, previous = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up, corner = previous[x], previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                nearest = min((abs(p - left), 0, left), (abs(p - up), 1, up), (abs(p - corner), 2, corner))[2]
                line[x] = (line[x] + nearest) & 0xFF
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, channels)])
        previous = line
    return width, height, rows


@unittest.skipUnless(HOST and BUNDLE, "SOSTRA_HOST and SOSTRA_VST3 must name the Windows host and bundle")
class WindowsBundle(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_presents_the_plug_in_identity(self):
        info = run_windows(HOST, "info", windows_path(BUNDLE)).stdout.replace("\r", "").splitlines()
        self.assertIn("name: Sostra", info)
        self.assertIn("version: 1.0.0", info)
        self.assertIn("parameter: Enabled = 1 (default 1, automatable)", info)

    def test_editors_open_and_close_in_the_windows_host(self):
        # On the test run's virtual display; a crash or a hang fails the run (Wine has no leak check).
        result = run_windows(HOST, "editors", windows_path(BUNDLE), "--instances", 2, "--cycles", 3, timeout=600)
        self.assertIn("opened and closed 6 times on 2 instances", result.stdout)
        self.assertIn("widths 230..920", result.stdout)

    @unittest.skipUnless(LINUX_HOST and LINUX_BUNDLE, "the Linux build is needed to compare with")
    def test_demo_event_lists_equal_the_linux_demos(self):
        run_windows(HOST, "demo", windows_path(BUNDLE), windows_path(self.dir / "windows"))
        run_linux("demo", LINUX_BUNDLE, self.dir / "linux")
        for name in ("before.txt", "after.txt"):
            with self.subTest(name=name):
                windows = (self.dir / "windows" / name).read_text().replace("\r", "")
                linux = (self.dir / "linux" / name).read_text()
                self.assertTrue(linux.strip(), f"the Linux demo wrote no {name}")
                self.assertEqual(windows, linux)

    @unittest.skipUnless(LINUX_HOST and LINUX_BUNDLE, "the Linux build is needed to compare with")
    def test_state_crosses_between_the_platforms(self):
        events = self.dir / "in.txt"
        events.write_text("0 90 3c 64\n5 80 3c 40\n6 90 3c 64\n")
        common = ["--events", events, "--length", 1024]

        # Saved switched off on Linux, restored on Windows: the note-off passes unchanged.
        linux_state = self.dir / "linux.bin"
        run_linux("render", LINUX_BUNDLE, *common, "--set", "Enabled=0", "--save-state", linux_state)
        windows_state = self.dir / "windows.bin"
        out = self.dir / "windows-out.txt"
        run_windows(HOST, "render", windows_path(BUNDLE), "--events", windows_path(events), "--length", 1024,
                    "--load-state", windows_path(linux_state), "--save-state", windows_path(windows_state),
                    "--out-events", windows_path(out))
        self.assertEqual([line.split()[:4] for line in out.read_text().splitlines() if line.strip() and not line.startswith("#")],
                         [["0", "90", "3c", "64"], ["5", "80", "3c", "40"], ["6", "90", "3c", "64"]])

        # And back: the Windows blob restores on Linux to the same state.
        info = run_linux("info", LINUX_BUNDLE, "--load-state", windows_state).stdout.splitlines()
        self.assertIn("parameter: Enabled = 0 (default 1, automatable)", info)
        self.assertEqual(windows_state.read_bytes(), linux_state.read_bytes())


@unittest.skipUnless(PICTURES, "SOSTRA_PICTURES must name the Windows picture tool")
class WindowsPictures(unittest.TestCase):
    def test_draws_the_editor_and_every_dialog_with_their_text(self):
        with tempfile.TemporaryDirectory() as folder:
            run_windows(PICTURES, windows_path(folder), timeout=600)
            names = sorted(p.name for p in Path(folder).glob("*.png"))
            self.assertEqual(names, sorted(f"editor-1{s}.png" for s in (
                "", "-update", "-welcome", "-help", "-help-update", "-support", "-support-sending",
                "-support-sent", "-support-error")))

            # The product's name, in the title's place: text is drawn, not only shapes.
            width, height, rows = read_png(Path(folder) / "editor-1.png")
            self.assertEqual((width, height), (460, 330))
            title = [pixel for row in rows[78:114] for pixel in row[34:426]]
            background, count = Counter(title).most_common(1)[0]
            self.assertGreater(len(title) - count, 200, "no text where the title is")


@unittest.skipUnless(INSTALLER and PREFIX.name, "SOSTRA_INSTALLER and WINEPREFIX must be set")
class WindowsInstaller(unittest.TestCase):
    bundle = ("Program Files", "Common Files", "VST3", "Sostra.vst3")
    uninstall_key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MALVEX Sostra"

    def registered(self):
        result = subprocess.run([WINE, "reg", "query", self.uninstall_key, "/v", "UninstallString"],
                                capture_output=True, text=True, timeout=120, env=WINE_ENV)
        return result.returncode == 0 and "Uninstall Sostra.exe" in result.stdout

    def test_installs_for_the_machine_and_uninstalls_leaving_the_users_settings(self):
        settings = drive_c("users", os.environ.get("USER", "root"), "AppData", "Roaming", "MALVEX", "Sostra", "settings.json")
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text('{"schema": 1}')

        run_windows(INSTALLER, "/S")
        module = drive_c(*self.bundle, "Contents", "x86_64-win", "Sostra.vst3")
        self.assertTrue(module.is_file())
        self.assertEqual(module.read_bytes()[:2], b"MZ")
        self.assertTrue(drive_c(*self.bundle, "Contents", "Resources", "moduleinfo.json").is_file())
        uninstaller = drive_c("Program Files", "MALVEX", "Sostra", "Uninstall Sostra.exe")
        self.assertTrue(uninstaller.is_file())
        self.assertTrue(self.registered())

        # The installed bundle is the one a host loads.
        info = run_windows(HOST, "info", windows_path(drive_c(*self.bundle))).stdout
        self.assertIn("name: Sostra", info)

        settings_before = settings.read_text()
        self.assertIn('"schema": 1', settings_before)

        # The uninstaller runs from a copy of itself in the temporary folder, so that it can remove
        # its own file; the command returns as soon as that copy has started.
        run_windows(uninstaller, "/S")
        deadline = time.monotonic() + 120
        while (uninstaller.exists() or drive_c(*self.bundle).exists()) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(drive_c(*self.bundle).exists())
        self.assertFalse(uninstaller.exists())
        self.assertFalse(drive_c("Program Files", "MALVEX").exists())
        self.assertFalse(self.registered())
        self.assertEqual(settings.read_text(), settings_before)


if __name__ == "__main__":
    unittest.main()
