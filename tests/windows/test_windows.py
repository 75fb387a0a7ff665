"""The Windows x64 build under Wine: its modules as Windows loaders see them, its bundles hosted by
the Windows sostra-host (Sostra Audio's MIDI compared with Sostra's), the demo, state blobs and
pictures compared with the Linux build's, its editor on screen compared with the Linux build's
pictures, and the installer of both plug-ins run silently as deployment tools run it, with the
plug-ins free and in use.

SOSTRA_WINE names wine, WINEPREFIX the test run's own prefix (a scratch Windows user profile);
SOSTRA_HOST and SOSTRA_VST3 the Windows host and bundle, SOSTRA_AUDIO_VST3 Sostra Audio's bundle,
SOSTRA_INSTALLER the installer,
SOSTRA_HOLD_MODULE the loader that keeps a module loaded as a running host does,
SOSTRA_PICTURES the Windows picture tool, SOSTRA_VERSION the build's version and
SOSTRA_WELCOME_VERSION its welcome version; SOSTRA_LINUX_HOST, SOSTRA_LINUX_VST3 and SOSTRA_LINUX_PICTURES the Linux build's, which the
comparisons need. With SOSTRA_REQUIRE_ALL_TESTS=1 (the test command) a test that cannot run fails;
otherwise it skips, saying why.
"""

import ctypes
import functools
import json
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from plugin_files import read_wav, stereo_test_signal, vst3_classes, write_wav  # noqa: E402
from wine_prefix import PREFIX, REQUIRE_ALL, WINE, WINE_ENV, drive_c, gone, run_command_line, run_windows, windows_path

HOST = os.environ.get("SOSTRA_HOST", "")
BUNDLE = os.environ.get("SOSTRA_VST3", "")
AUDIO_BUNDLE = os.environ.get("SOSTRA_AUDIO_VST3", "")
INSTALLER = os.environ.get("SOSTRA_INSTALLER", "")
PICTURES = os.environ.get("SOSTRA_PICTURES", "")
LINUX_HOST = os.environ.get("SOSTRA_LINUX_HOST", "")
LINUX_BUNDLE = os.environ.get("SOSTRA_LINUX_VST3", "")
LINUX_PICTURES = os.environ.get("SOSTRA_LINUX_PICTURES", "")
HOLD_MODULE = os.environ.get("SOSTRA_HOLD_MODULE", "")
VERSION = os.environ.get("SOSTRA_VERSION", "")

# The Linux host keeps the plug-in's settings in a home folder of the test's own.
LINUX_HOME = tempfile.TemporaryDirectory(prefix="sostra-windows-test-home-")
LINUX_ENV = dict(os.environ, HOME=LINUX_HOME.name, XDG_CONFIG_HOME=os.path.join(LINUX_HOME.name, ".config"))


def found(path):
    return bool(path) and Path(path).exists()


def requires(condition, reason):
    """Runs a test, or a class's tests, only where condition holds. Otherwise a run by hand skips
    them, giving the reason; the test command (SOSTRA_REQUIRE_ALL_TESTS=1) fails them instead, since
    a check that did not run proves nothing."""
    def decorate(target):
        if condition:
            return target
        if not REQUIRE_ALL:
            return unittest.skip(reason)(target)

        def cannot_run(self):
            self.fail(f"cannot run: {reason} (SOSTRA_REQUIRE_ALL_TESTS=1: every test must run)")

        if not isinstance(target, type):
            return functools.wraps(target)(cannot_run)
        for name in dir(target):
            if name.startswith("test"):
                setattr(target, name, functools.wraps(getattr(target, name))(cannot_run))
        # Their preparations need what is missing too.
        target.setUpClass = classmethod(lambda cls: None)
        target.setUp = lambda self: None
        target.tearDown = lambda self: None
        return target
    return decorate


def run_linux(*args):
    result = subprocess.run([LINUX_HOST, *map(str, args)], capture_output=True, text=True, timeout=300, env=LINUX_ENV)
    if result.returncode != 0:
        raise AssertionError(f"sostra-host {' '.join(map(str, args))} failed:\n{result.stderr[-2000:]}")
    return result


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


def write_png(path, width, height, rows):
    """Writes rows of RGB bytes as an 8-bit RGB PNG."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\x00" + bytes(row[:3 * width]) for row in rows)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def align4(offset):
    return (offset + 3) & ~3


class PortableExecutable:
    """What Windows' loader and Explorer read of a PE32+ module, read from the file itself: its
    machine, its exports, the DLLs it imports and its version resource."""

    def __init__(self, path):
        self.data = data = Path(path).read_bytes()
        assert data[:2] == b"MZ", f"{path} is no Windows module"
        header = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[header:header + 4] == b"PE\0\0", f"{path} has no PE header"
        self.machine, sections, _, _, _, optional_size, self.characteristics = struct.unpack_from("<HHIIIHH", data, header + 4)
        optional = header + 24
        assert struct.unpack_from("<H", data, optional)[0] == 0x20B, f"{path} is no PE32+ (64-bit) module"
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(min(count, 16))]
        table = optional + optional_size
        # (virtual size, virtual address, size in the file, place in the file) of each section
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def offset(self, rva):
        for size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise AssertionError(f"address {rva:#x} is in no section")

    def directory(self, index):
        """Where a data directory starts in the file, or None."""
        rva = self.directories[index][0] if index < len(self.directories) else 0
        return self.offset(rva) if rva else None

    def name_at(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def exports(self):
        """The exported names, and how many entries the export table has, named or not."""
        start = self.directory(0)
        if start is None:
            return [], 0
        functions, names, _, name_table, _ = struct.unpack_from("<IIIII", self.data, start + 20)
        name_table = self.offset(name_table)
        return [self.name_at(struct.unpack_from("<I", self.data, name_table + 4 * i)[0]) for i in range(names)], functions

    def imports(self):
        """The DLLs the loader has to find for this module (delay-loaded ones too), in lower case."""
        found = []
        # (directory, size of one descriptor, where its DLL's name is in it)
        for index, size, name_field in ((1, 20, 12), (13, 32, 4)):
            start = self.directory(index)
            while start is not None and any(self.data[start:start + size]):
                found.append(self.name_at(struct.unpack_from("<I", self.data, start + name_field)[0]).lower())
                start += size
        return found

    def version_info(self):
        """({"file": (a, b, c, d), "product": ...} of the fixed part, {name: text} of the strings)."""
        base = self.directory(2)
        assert base is not None, "no resources"
        # The resource tree: its type (RT_VERSION, 16), then the first name and the first language.
        entry = base
        for level in range(3):
            named, numbered = struct.unpack_from("<HH", self.data, entry + 12)
            children = [struct.unpack_from("<II", self.data, entry + 16 + 8 * i) for i in range(named + numbered)]
            children = [target for name, target in children if level > 0 or name == 16]
            assert children, "no version resource"
            entry = base + (children[0] & 0x7FFFFFFF)
        rva, size = struct.unpack_from("<II", self.data, entry)
        block = self.data[self.offset(rva):self.offset(rva) + size]

        # VS_VERSIONINFO: nodes of (length, value length, type, UTF-16 key, value, children), each
        # aligned to 4 bytes; the root's value is the fixed part, the strings are three levels down.
        fixed, strings = None, {}
        pending = [(0, len(block), 0)]
        while pending:
            offset, end, depth = pending.pop()
            while offset + 6 <= end:
                length, value_length, kind = struct.unpack_from("<HHH", block, offset)
                if length == 0:
                    break
                key_end = offset + 6
                while block[key_end:key_end + 2] not in (b"\0\0", b""):
                    key_end += 2
                key = block[offset + 6:key_end].decode("utf-16-le")
                value, node_end = align4(key_end + 2), min(offset + length, end)
                if depth == 0:
                    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", block, value)
                    assert signature == 0xFEEF04BD, "the version resource has no fixed part"
                    fixed = {"file": (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
                             "product": (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF)}
                if depth == 3:
                    strings[key] = block[value:node_end].decode("utf-16-le").split("\0")[0]
                else:
                    pending.append((align4(value + value_length * (2 if kind == 1 else 1)), node_end, depth + 1))
                offset = align4(offset + length)
        return fixed, strings


# The DLLs a module may import: Windows' own (x64, Windows 10 and later), which every host's process
# can load. A DLL of the compiler's runtime (libstdc++-6.dll, libgcc_s_seh-1.dll,
# libwinpthread-1.dll) is not among them: users do not have it, and a host would fail to load the
# plug-in, so the module carries its runtime inside.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d2d1.dll", "d3d11.dll",
    "dbghelp.dll", "dcomp.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll", "imm32.dll",
    "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "rpcrt4.dll", "secur32.dll",
    "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll",
    "winhttp.dll", "wininet.dll", "winmm.dll", "ws2_32.dll",
}


def foreign_imports(module):
    """The DLLs a module imports that are not Windows' own."""
    return [name for name in module.imports() if name not in SYSTEM_DLLS and not name.startswith("api-ms-win-")]



def module_of(bundle):
    """A bundle's module, which is named as its bundle is (Sostra.vst3, Sostra Audio.vst3)."""
    return Path(bundle, "Contents", "x86_64-win", Path(bundle).name)


@requires(found(BUNDLE) and VERSION, "needs the Windows bundle (SOSTRA_VST3) and its version (SOSTRA_VERSION)")
class WindowsModule(unittest.TestCase):
    """The module as a Windows host's loader and Explorer's properties see it."""

    bundle, product = BUNDLE, "Sostra"

    @classmethod
    def setUpClass(cls):
        cls.module = PortableExecutable(module_of(cls.bundle))

    def test_is_an_x64_dll_exporting_only_the_vst3_entry_points(self):
        self.assertEqual(self.module.machine, 0x8664)
        self.assertTrue(self.module.characteristics & 0x2000, "not a DLL")
        names, entries = self.module.exports()
        self.assertEqual(sorted(names), ["ExitDll", "GetPluginFactory", "InitDll"])
        self.assertEqual(entries, 3, "entries exported by number alone")

    def test_imports_only_windows_own_dlls(self):
        imports = self.module.imports()
        self.assertIn("kernel32.dll", imports)
        self.assertEqual(foreign_imports(self.module), [], "a host could not load the module without these beside it")

    def test_version_resource_names_the_product_its_version_and_its_maker(self):
        fixed, strings = self.module.version_info()
        numbers = tuple(map(int, VERSION.split("."))) + (0,)
        self.assertEqual(fixed, {"file": numbers, "product": numbers})
        expected = {"ProductName": self.product, "FileDescription": self.product, "OriginalFilename": f"{self.product}.vst3",
                    "CompanyName": "MALVEX", "FileVersion": VERSION, "ProductVersion": VERSION}
        self.assertEqual({key: strings.get(key) for key in expected}, expected)
        self.assertIn("MALVEX", strings.get("LegalCopyright", ""), strings)


@requires(found(AUDIO_BUNDLE) and VERSION, "needs Sostra Audio's Windows bundle (SOSTRA_AUDIO_VST3) and the version (SOSTRA_VERSION)")
class WindowsAudioModule(WindowsModule):
    """Sostra Audio's module, as Sostra's is seen."""

    bundle, product = AUDIO_BUNDLE, "Sostra Audio"


def event_lines(path):
    """The events of an event list the host wrote, as their lines' words."""
    return [line.split() for line in Path(path).read_text().splitlines() if line.strip() and not line.startswith("#")]


@requires(shutil.which(WINE) and found(HOST) and found(BUNDLE) and found(AUDIO_BUNDLE),
          "needs wine and the Windows host and bundles (SOSTRA_HOST, SOSTRA_VST3, SOSTRA_AUDIO_VST3)")
class WindowsBundle(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_presents_each_plug_ins_identity(self):
        # What both show, then what each shows of its own: Sostra Audio differs in its name and its
        # stereo bus alone.
        shared = ["vendor: MALVEX", "version: 1.0.0", "categories: Instrument|Tools", "midi-input: yes", "midi-output: yes",
                  "has-editor: yes", "parameter: Enabled = On [1] (default On [1], automatable)"]
        cases = [(BUNDLE, ["name: Sostra", "audio-inputs: 0 buses, 0 channels", "audio-outputs: 0 buses, 0 channels"]),
                 (AUDIO_BUNDLE, ["name: Sostra Audio", "audio-inputs: 1 buses, 2 channels", "audio-outputs: 1 buses, 2 channels"])]
        for bundle, own in cases:
            with self.subTest(bundle=Path(bundle).name):
                info = run_windows(HOST, "info", windows_path(bundle)).stdout.replace("\r", "").splitlines()
                self.assertEqual([line for line in shared + own if line not in info], [], info)
        # A class id of its own, so that a host never takes a project's Sostra for Sostra Audio.
        sostra, audio = ([cid for cid, category, _ in vst3_classes(bundle) if category == "Audio Module Class"]
                         for bundle in (BUNDLE, AUDIO_BUNDLE))
        self.assertEqual((len(sostra), len(audio)), (1, 1), (sostra, audio))
        self.assertNotEqual(sostra, audio)

    def test_sostra_audio_gives_sostras_midi_event_for_event(self):
        # The demo: a clip looped as a DAW loops it, whose long note runs to the loop point.
        for name, bundle in (("sostra", BUNDLE), ("audio", AUDIO_BUNDLE)):
            run_windows(HOST, "demo", windows_path(bundle), windows_path(self.dir / name))
        sostra = (self.dir / "sostra" / "after.txt").read_text()
        self.assertNotEqual(sostra, (self.dir / "sostra" / "before.txt").read_text(), "the demo shows Sostra doing nothing")
        self.assertEqual((self.dir / "audio" / "after.txt").read_text(), sostra)

        # An event list at 48 kHz, where a note-off is held for 1440 samples: a restart inside that
        # window and one after it, another channel's, and note-offs at the end.
        events = self.dir / "in.txt"
        events.write_text("0 90 3c 64\n1000 80 3c 40\n1005 90 3c 64\n2000 90 40 50\n4000 80 40 00\n6000 90 40 50\n"
                          "9000 91 3c 64\n9500 81 3c 40\n9510 91 3c 70\n12000 80 3c 40\n12000 81 3c 40\n12001 80 40 40\n")
        cases = {
            "switched on": [],
            "switched off part way": ["--set", "Enabled=Off@5000"],
            "bypassed by the host": ["--bypass"],
            "stopped by the user": ["--stop-at", 9505],
            "64-sample blocks at 44.1 kHz": ["--block-size", 64, "--sample-rate", 44100],
        }
        for case, options in cases.items():
            with self.subTest(case):
                outputs = []
                for name, bundle in (("sostra", BUNDLE), ("audio", AUDIO_BUNDLE)):
                    out = self.dir / f"{name}-out.txt"
                    run_windows(HOST, "render", windows_path(bundle), "--events", windows_path(events), "--length", 14000,
                                *options, "--out-events", windows_path(out))
                    outputs.append(event_lines(out))
                self.assertTrue(outputs[0], "Sostra let no event through")
                self.assertEqual(outputs[1], outputs[0])
                if case == "switched on":
                    self.assertNotEqual([line[:4] for line in outputs[0]], event_lines(events), "Sostra held no note-off")

    def test_sostra_audio_passes_its_audio_through_bit_for_bit(self):
        # Stereo 32-bit floats of every size below 1, denormal ones among them, with the MIDI of a
        # note restarted at once on top: on, switched off and bypassed, what comes out is the input,
        # then silence for the tail once the file has ended.
        length, rate, tail = 3 * 512 + 100, 48000, 480
        source = self.dir / "in.wav"
        write_wav(source, stereo_test_signal(length), rate=rate)
        data = read_wav(source)[4]
        events = self.dir / "in.txt"
        events.write_text("0 90 3c 64\n700 80 3c 40\n700 90 3c 64\n")
        for case, options in {"switched on": [], "switched off": ["--set", "Enabled=Off"], "bypassed": ["--bypass"]}.items():
            with self.subTest(case):
                out = self.dir / "out.wav"
                run_windows(HOST, "render", windows_path(AUDIO_BUNDLE), "--events", windows_path(events), "--length", length,
                            "--sample-rate", rate, "--tail", tail / rate, "--audio-in", windows_path(source),
                            "--audio-out", windows_path(out), "--out-events", windows_path(self.dir / "out.txt"), *options)
                tag, channels, out_rate, bits, out_data = read_wav(out)
                self.assertEqual((tag, channels, out_rate, bits), (3, 2, rate, 32))
                self.assertEqual(len(out_data), (length + tail) * 8)
                self.assertTrue(out_data[:length * 8] == data, "the audio that came out is not the audio that went in")
                self.assertEqual(out_data[length * 8:], bytes(tail * 8))

    def test_editors_open_and_close_in_the_windows_host(self):
        # On the test run's virtual display; a crash or a hang fails the run (Wine has no leak check).
        result = run_windows(HOST, "editors", windows_path(BUNDLE), "--instances", 2, "--cycles", 3, timeout=600)
        self.assertIn("opened and closed 6 times on 2 instances", result.stdout)
        self.assertIn("widths 230..920", result.stdout)

    @requires(found(LINUX_HOST) and found(LINUX_BUNDLE), "needs the Linux build's host and bundle to compare with (SOSTRA_LINUX_HOST, SOSTRA_LINUX_VST3)")
    def test_demo_event_lists_equal_the_linux_demos(self):
        run_windows(HOST, "demo", windows_path(BUNDLE), windows_path(self.dir / "windows"))
        run_linux("demo", LINUX_BUNDLE, self.dir / "linux")
        for name in ("before.txt", "after.txt"):
            with self.subTest(name=name):
                windows = (self.dir / "windows" / name).read_text().replace("\r", "")
                linux = (self.dir / "linux" / name).read_text()
                self.assertTrue(linux.strip(), f"the Linux demo wrote no {name}")
                self.assertEqual(windows, linux)

    @requires(found(LINUX_HOST) and found(LINUX_BUNDLE), "needs the Linux build's host and bundle to compare with (SOSTRA_LINUX_HOST, SOSTRA_LINUX_VST3)")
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
        self.assertIn("parameter: Enabled = Off [0] (default On [1], automatable)", info)
        self.assertEqual(windows_state.read_bytes(), linux_state.read_bytes())


def font_folder(family):
    """The folder of a font family's regular face, as fontconfig finds it, or None."""
    if not shutil.which("fc-match"):
        return None
    result = subprocess.run(["fc-match", "-f", "%{file}", family], capture_output=True, text=True, timeout=60)
    face = Path(result.stdout)
    return face.parent if result.returncode == 0 and face.name.startswith(family.replace(" ", "")) else None


# Under Wine JUCE draws with DejaVu Sans (the test prefix puts it in place of Bitstream Vera Sans),
# while JUCE on Linux prefers Liberation Sans where that is installed (Wine brings it). The Linux
# tool is shown DejaVu's folder alone, so that both draw with the same font: what differs then is
# the code's doing.
DEJAVU = font_folder("DejaVu Sans")


@requires(shutil.which(WINE) and found(PICTURES) and found(LINUX_PICTURES) and DEJAVU,
          "needs wine, the Windows and the Linux picture tools (SOSTRA_PICTURES, SOSTRA_LINUX_PICTURES) and the DejaVu fonts")
class WindowsPictures(unittest.TestCase):
    def test_draws_the_editor_and_every_dialog_as_the_linux_build_does(self):
        with tempfile.TemporaryDirectory() as folder:
            windows, linux = Path(folder, "windows"), Path(folder, "linux")
            run_windows(PICTURES, windows_path(windows), timeout=600)
            result = subprocess.run([LINUX_PICTURES, linux], capture_output=True, text=True, timeout=600,
                                    env=dict(LINUX_ENV, JUCE_FONT_PATH=str(DEJAVU)))
            self.assertEqual(result.returncode, 0, result.stderr[-2000:])

            names = sorted(p.name for p in windows.glob("*.png"))
            self.assertEqual(names, sorted(f"editor-1{s}.png" for s in (
                "", "-update", "-welcome", "-help", "-help-update", "-support", "-support-sending",
                "-support-sent", "-support-error")))
            self.assertEqual(sorted(p.name for p in linux.glob("*.png")), names)
            # The same code draws the same pixels, fonts included, and writes the same file.
            for name in names:
                with self.subTest(name=name):
                    self.assertTrue((windows / name).read_bytes() == (linux / name).read_bytes(),
                                    f"{name} differs from the Linux build's")

            # The product's name, in the title's place: text is drawn, not only shapes.
            width, height, rows = read_png(windows / "editor-1.png")
            self.assertEqual((width, height), (460, 330))
            title = [pixel for row in rows[78:114] for pixel in row[34:426]]
            background, count = Counter(title).most_common(1)[0]
            self.assertGreater(len(title) - count, 200, "no text where the title is")


def read_xwd(data):
    """(width, height, rows of RGB bytes) of an X window dump (xwd) of a true-colour screen."""
    fields = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format, _, width, height, _, byte_order = fields[:8]
    bits_per_pixel, bytes_per_line, colours = fields[11], fields[12], fields[19]
    assert version == 7 and pixmap_format == 2 and bits_per_pixel in (24, 32), fields
    size, start = bits_per_pixel // 8, header_size + 12 * colours
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * size]
        # Each pixel is 0xRRGGBB in the dump's byte order; what is left of 32 bits is padding.
        if byte_order == 0:
            red, green, blue = line[2::size], line[1::size], line[0::size]
        else:
            red, green, blue = line[size - 3::size], line[size - 2::size], line[size - 1::size]
        row = bytearray(3 * width)
        row[0::3], row[1::3], row[2::3] = red, green, blue
        rows.append(bytes(row))
    return width, height, rows


def compared(picture, left_out=None):
    """The picture's pixels that are compared: all but those of the rectangle left out."""
    width, height, _ = picture
    x0, y0, w, h = left_out or (0, 0, 0, 0)
    return [(i, j) for j in range(height) for i in range(width) if not (x0 <= i < x0 + w and y0 <= j < y0 + h)]


def placement(screen, picture, pixels):
    """(how many of the pixels are equal, (x, y)) where the picture is best found on the screen:
    the places whose row starts as the picture's first row does are compared. (0, None) where no
    row starts so."""
    _, screen_height, screen_rows = screen
    width, height, rows = picture
    first, best = rows[0], (0, None)
    for y in range(screen_height - height + 1):
        x = screen_rows[y].find(first)
        while x >= 0:
            if x % 3 == 0:
                equal = sum(1 for i, j in pixels if rows[j][3 * i:3 * i + 3] == screen_rows[y + j][x + 3 * i:x + 3 * i + 3])
                best = max(best, (equal, (x // 3, y)))
            x = screen_rows[y].find(first, x + 1)
    return best


# Where the on-screen test leaves the screens whose pictures differ, beside the test's prefix in
# the build folder.
DIFFERENCES = PREFIX.parent / "on-screen-differences"


def differences(screen, picture, pixels, at, saved_as):
    """What differs where the picture was best found on the screen: the differing pixels' bounding
    box, a few of them with the screen's and the picture's colours, and the files where the screen
    and the screen's part in the picture's place are saved, to look at."""
    _, _, screen_rows = screen
    width, height, rows = picture
    x, y = at
    differing = [(i, j) for i, j in pixels if rows[j][3 * i:3 * i + 3] != screen_rows[y + j][3 * (x + i):3 * (x + i + 1)]]
    xs, ys = [i for i, _ in differing], [j for _, j in differing]
    samples = ", ".join(f"({i}, {j}) screen #{screen_rows[y + j][3 * (x + i):3 * (x + i + 1)].hex()} picture #{rows[j][3 * i:3 * i + 3].hex()}"
                        for i, j in differing[:3] + differing[-2:])
    DIFFERENCES.mkdir(parents=True, exist_ok=True)
    write_png(DIFFERENCES / f"{saved_as}-screen.png", screen[0], screen[1], screen_rows)
    write_png(DIFFERENCES / f"{saved_as}-placed.png", width, height, [screen_rows[y + j][3 * x:3 * (x + width)] for j in range(height)])
    write_png(DIFFERENCES / f"{saved_as}-picture.png", width, height, rows)
    return (f"{len(differing)} pixels differ in x {min(xs)}..{max(xs)}, y {min(ys)}..{max(ys)} of the picture placed at "
            f"{at}: {samples}; the screen and its part there are in {DIFFERENCES}/{saved_as}-*.png")


class Pointer:
    """The virtual display's mouse, moved and clicked through X's XTest extension as a user would."""

    def __init__(self):
        self.x11, self.xtest = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XFlush.argtypes = self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        assert self.display, "cannot open the display"

    def move(self, x, y):
        self.xtest.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def click(self, x, y, then):
        """Clicks at (x, y), then moves on to `then`."""
        self.move(x, y)
        time.sleep(0.2)
        for pressed in (True, False):
            self.xtest.XTestFakeButtonEvent(self.display, 1, pressed, 0)
            self.x11.XFlush(self.display)
            time.sleep(0.1)
        self.move(*then)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def screenshot():
    """The virtual display's whole screen. xwd now and then fails to read it on a busy machine
    (seen once in some hundred screens, exit status 1): it is asked again, twice at most, and what
    it said is kept for the failure."""
    for attempt in range(3):
        result = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, timeout=60)
        if result.returncode == 0:
            return read_xwd(result.stdout)
        time.sleep(0.2)
    raise AssertionError(f"xwd could not read the screen three times (exit status {result.returncode}): "
                         f"{result.stderr.decode(errors='replace')[-500:]}")


def wine_output(*args, timeout=120):
    """(exit code, output) of a Windows program under Wine. The output goes through a file, not a
    pipe: the first program of a session starts Wine's services, which inherit its output and
    keep a pipe open long after the program has ended."""
    with tempfile.TemporaryFile("w+") as output:
        code = subprocess.run([WINE, *map(str, args)], stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                              timeout=timeout, env=WINE_ENV).returncode
        output.seek(0)
        return code, output.read()


DIRECT3D_KEY = r"HKCU\Software\Wine\Direct3D"
USER_SETTINGS = ("users", os.environ.get("USER", "root"), "AppData", "Roaming", "MALVEX", "Sostra", "settings.json")
WELCOME_VERSION = os.environ.get("SOSTRA_WELCOME_VERSION", "")


def direct3d_renderer():
    """The prefix's Direct3D renderer setting, or None for Wine's default."""
    found = re.search(r"renderer\s+REG_SZ\s+(\S+)", wine_output("reg", "query", DIRECT3D_KEY, "/v", "renderer")[1])
    return found[1] if found else None


def set_direct3d_renderer(renderer):
    command = ["add", DIRECT3D_KEY, "/v", "renderer", "/d", renderer, "/f"] if renderer else ["delete", DIRECT3D_KEY, "/v", "renderer", "/f"]
    wine_output("reg", *command)
    assert direct3d_renderer() == renderer, f"the prefix's Direct3D renderer did not become {renderer}"


@requires(shutil.which(WINE) and shutil.which("xwd") and PREFIX.name and found(HOST) and found(BUNDLE)
          and found(LINUX_PICTURES) and DEJAVU and WELCOME_VERSION,
          "needs wine, xwd (x11-apps), a prefix (WINEPREFIX), the Windows host and bundle (SOSTRA_HOST, SOSTRA_VST3), "
          "the Linux picture tool (SOSTRA_LINUX_PICTURES), the DejaVu fonts and the welcome version (SOSTRA_WELCOME_VERSION)")
class WindowsEditorOnScreen(unittest.TestCase):
    """The editor as a Windows host shows it: the Windows host opens it in a Win32 window of its own
    under Wine on the virtual display, whose screen is photographed and compared pixel for pixel
    with the Linux build's pictures of the same states; clicks of the mouse open a dialog. Under
    each of Wine's Direct3D renderers: gdi (no Direct3D device at all) and gl (a device on Mesa's
    software OpenGL, whose display never reports a vertical blank). Closing the editor must end
    within a bound; how long it took is printed with the pixels compared."""

    # How long the editor stays open: long enough for Wine to load the module and show the window
    # on a busy machine, and for the clicks.
    OPEN_MS = 15000
    # What a host's window thread may be kept waiting by a closing editor.
    CLOSE_BOUND_MS = 5000

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        result = subprocess.run([LINUX_PICTURES, cls.folder.name], capture_output=True, text=True, timeout=600,
                                env=dict(LINUX_ENV, JUCE_FONT_PATH=str(DEJAVU)))
        assert result.returncode == 0, result.stderr[-2000:]
        cls.pictures = {}
        for path in Path(cls.folder.name).glob("editor-1*.png"):
            width, height, rows = read_png(path)
            cls.pictures[path.stem] = (width, height, [bytes(channel for pixel in row for channel in pixel) for row in rows])
        cls.profile_renderer = direct3d_renderer()

    @classmethod
    def tearDownClass(cls):
        set_direct3d_renderer(cls.profile_renderer)
        cls.folder.cleanup()

    def show(self, renderer, welcome_due, steps):
        """Opens the editor with the renderer; for each (picture, click, left out) step, waits
        until the screen shows the picture (but for the rectangle left out), then clicks at that
        point of it, if any. Returns what was seen, per picture (pixels equal, of how many), and
        the editor's close time in ms as the host measured it; what differed where a picture was
        found with differences goes to self.differences."""
        set_direct3d_renderer(renderer)
        settings = drive_c(*USER_SETTINGS)
        settings.unlink(missing_ok=True)
        if not welcome_due:
            settings.parent.mkdir(parents=True, exist_ok=True)
            settings.write_text(json.dumps({"schema": 1, "telemetry": {"welcome_version": WELCOME_VERSION}}))

        output = tempfile.TemporaryFile("w+")
        self.addCleanup(output.close)
        host = subprocess.Popen([WINE, HOST, "open-editor", windows_path(BUNDLE), "--for-ms", str(self.OPEN_MS)],
                                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, env=WINE_ENV)
        pointer, seen = Pointer(), []
        try:
            deadline = time.monotonic() + self.OPEN_MS / 1000 + 60
            for name, click, left_out in steps:
                picture, best, best_screen = self.pictures[name], (0, None), None
                pixels = compared(picture, left_out)
                while best[0] < len(pixels) and host.poll() is None and time.monotonic() < deadline:
                    screen = screenshot()
                    if (found := placement(screen, picture, pixels)) > best:
                        best, best_screen = found, screen
                    time.sleep(0.3)
                seen.append((name, best[0], len(pixels)))
                if best[0] < len(pixels):
                    if best[1]:
                        self.differences.append(differences(best_screen, picture, pixels, best[1], f"{renderer}-{name}"))
                    break
                if click:
                    (x, y), (cx, cy) = best[1], click
                    # Then to a corner of the window where nothing answers the pointer, so that no
                    # control is drawn hovered. (Out of the window, Wine tells JUCE nothing of it.)
                    pointer.click(x + cx, y + cy, then=(x + 4, y + 326))
            try:
                host.wait(timeout=max(1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
        finally:
            pointer.close()
            ended = host.poll() is not None
            if not ended:
                host.kill()
                host.wait()
            output.seek(0)
            out = output.read()
        self.assertTrue(ended, f"{renderer}: the host had not closed the editor and ended {self.OPEN_MS / 1000 + 60:.0f} s "
                               f"after it started: {out[-1500:]}")
        self.assertEqual(host.returncode, 0, out[-2000:])
        closed = re.search(r"closed in (\d+) ms", out)
        self.assertTrue(closed, out)
        return seen, int(closed[1])

    def test_draws_as_the_linux_build_and_closes_within_a_bound_under_each_direct3d_renderer(self):
        # (Direct3D renderer, whether the welcome is due, (picture, where to click it next,
        # rectangle left out)...). The "?" is at (400, 28, 26, 26) of the editor's 460 x 330; the
        # picture tool clicks it from the code and draws it still pressed (under the help's
        # backdrop, where it shows beside the panel), while the real click has let go of it.
        question_mark = (400, 28, 26, 26)
        cases = [
            ("gdi", True, [("editor-1-welcome", None, None)]),
            ("gl", True, [("editor-1-welcome", None, None)]),
            ("gdi", False, [("editor-1", (413, 41), None), ("editor-1-help", None, question_mark)]),
            ("gl", False, [("editor-1", (413, 41), None), ("editor-1-help", None, question_mark)]),
        ]
        for renderer, welcome_due, steps in cases:
            self.differences = []
            with self.subTest(renderer=renderer, pictures=[name for name, _, _ in steps]):
                started = time.monotonic()
                seen, close_ms = self.show(renderer, welcome_due, steps)
                for name, equal, total in seen:
                    print(f"{renderer}: {name}: {equal} of {total} pixels equal", flush=True)
                print(f"{renderer}: the editor closed in {close_ms} ms; the host's whole run took "
                      f"{time.monotonic() - started:.1f} s", flush=True)
                self.assertEqual([(name, equal) for name, equal, _ in seen],
                                 [(name, len(compared(self.pictures[name], left_out))) for name, _, left_out in steps],
                                 "\n".join(self.differences))
                self.assertLess(close_ms, self.CLOSE_BOUND_MS)


VST3_FOLDER = ("Program Files", "Common Files", "VST3")
# Each plug-in the installer installs: its bundle there, and the build's bundle it is a copy of.
INSTALLED_BUNDLES = {"Sostra": (*VST3_FOLDER, "Sostra.vst3"), "Sostra Audio": (*VST3_FOLDER, "Sostra Audio.vst3")}
BUILT_BUNDLES = {"Sostra": BUNDLE, "Sostra Audio": AUDIO_BUNDLE}
APP_FOLDER = ("Program Files", "MALVEX", "Sostra")
UNINSTALL_ROOT = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
UNINSTALL_KEY = UNINSTALL_ROOT + r"\MALVEX Sostra"
# The installer's and the uninstaller's exit codes for a plug-in in use and for a newer version
# installed (packaging/windows/Sostra.nsi.in).
IN_USE, NEWER_INSTALLED = 3, 4


def c_path(*parts):
    """A path on the prefix's drive C: as Windows programs name it."""
    return "C:\\" + "\\".join(parts)


def run_wine(*args, timeout=300):
    return subprocess.run([WINE, *map(str, args)], capture_output=True, text=True, timeout=timeout, env=WINE_ENV)


def uninstall_entries():
    """{key: {value name: data}} of the Add/Remove Programs entries that name Sostra."""
    result = run_wine("reg", "query", UNINSTALL_ROOT, "/s", timeout=120)
    assert result.returncode == 0, result.stderr
    entries, key = {}, None
    for line in result.stdout.replace("\r", "").splitlines():
        if line.startswith("HKEY_"):
            key = line
            entries[key] = {}
        elif key and (value := re.match(r"\s+(\S+)\s+REG_\w+\s+(.*)$", line)):
            entries[key][value[1]] = value[2]
    return {key: values for key, values in entries.items()
            if "Sostra" in key or values.get("DisplayName", "").startswith("Sostra")}


class HeldModule:
    """A module kept loaded by a program that holds on to it, as a running host keeps a plug-in."""

    def __init__(self, module):
        self.process = subprocess.Popen([WINE, HOLD_MODULE, module], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=WINE_ENV)

    def __enter__(self):
        ready, _, _ = select.select([self.process.stdout], [], [], 120)
        said = self.process.stdout.readline().strip() if ready else b""
        if said != b"held":
            _, errors = self.release()
            raise AssertionError(f"the loader did not hold the module ({said!r}): {errors[-2000:]!r}")
        return self

    def release(self):
        """Lets go (its input ends) and waits for the loader: (exit code, what it printed to stderr)."""
        try:
            _, errors = self.process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, errors = self.process.communicate()
        return self.process.returncode, errors

    def __exit__(self, kind, *_):
        code, errors = self.release()
        if kind is None and code != 0:
            raise AssertionError(f"the loader failed ({code}): {errors[-2000:]!r}")


@requires(shutil.which(WINE) and PREFIX.name and found(INSTALLER) and found(HOLD_MODULE) and found(HOST) and found(BUNDLE)
          and found(AUDIO_BUNDLE),
          "needs wine, a prefix (WINEPREFIX), the installer (SOSTRA_INSTALLER; makensis makes it), the loader "
          "(SOSTRA_HOLD_MODULE) and the Windows host and bundles (SOSTRA_HOST, SOSTRA_VST3, SOSTRA_AUDIO_VST3)")
class WindowsInstaller(unittest.TestCase):
    """The installer and the uninstaller of both plug-ins run silently, as deployment tools run
    them. Each run's exit code is printed."""

    modules = {product: c_path(*bundle, "Contents", "x86_64-win", f"{product}.vst3") for product, bundle in INSTALLED_BUNDLES.items()}

    def setUp(self):
        self.remove_installation()

    def tearDown(self):
        self.remove_installation()

    def remove_installation(self):
        for folder in (*INSTALLED_BUNDLES.values(), ("Program Files", "MALVEX"), (*VST3_FOLDER, "Other.vst3")):
            shutil.rmtree(drive_c(*folder), ignore_errors=True)
        run_wine("reg", "delete", UNINSTALL_KEY, "/f", timeout=120)

    def install(self, case):
        code = run_wine(INSTALLER, "/S").returncode
        print(f"installer /S, {case}: exit code {code}", flush=True)
        return code

    def uninstall_as_registered(self, case):
        """Runs the quiet uninstall command of the Add/Remove entry, as the registry holds it, the
        way deployment tools run it: they wait for it and judge by its exit code."""
        entries = list(uninstall_entries().values())
        self.assertEqual(len(entries), 1, entries)
        code = run_command_line(entries[0]["QuietUninstallString"])
        print(f"registered quiet uninstall command, {case}: exit code {code}", flush=True)
        return code

    def installation(self):
        """Every installed file's bytes, and the Add/Remove entries."""
        files = {}
        for folder in (*INSTALLED_BUNDLES.values(), APP_FOLDER):
            for path in sorted(drive_c(*folder).rglob("*")):
                if path.is_file():
                    files[str(path.relative_to(drive_c()))] = path.read_bytes()
        return files, uninstall_entries()

    def assertSameInstallation(self, actual, expected):
        (files, entries), (expected_files, expected_entries) = actual, expected
        self.assertEqual(sorted(files), sorted(expected_files))
        self.assertEqual([name for name in files if files[name] != expected_files[name]], [], "files changed")
        self.assertEqual(entries, expected_entries)

    def test_installs_for_the_machine_and_uninstalls_leaving_the_users_settings(self):
        settings = drive_c("users", os.environ.get("USER", "root"), "AppData", "Roaming", "MALVEX", "Sostra", "settings.json")
        shutil.rmtree(settings.parent, ignore_errors=True)
        # Common Files\VST3 is every plug-in's folder: another maker's plug-in is there too.
        other = drive_c(*VST3_FOLDER, "Other.vst3", "Contents", "x86_64-win", "Other.vst3")
        other.parent.mkdir(parents=True)
        other.write_bytes(b"another maker's module")

        self.assertEqual(self.install("nothing installed"), 0)
        uninstaller = drive_c(*APP_FOLDER, "Uninstall Sostra.exe")
        self.assertTrue(uninstaller.is_file())
        # One entry for both plug-ins.
        entries = list(uninstall_entries().values())
        self.assertEqual([entry.get("DisplayVersion") for entry in entries], [VERSION])

        for product, installed_bundle in INSTALLED_BUNDLES.items():
            with self.subTest(product):
                bundle, built = drive_c(*installed_bundle), BUILT_BUNDLES[product]
                installed, build = PortableExecutable(module_of(bundle)), PortableExecutable(module_of(built))
                # The stripped module users get is the build's, as a host loads it.
                self.assertEqual((installed.exports(), installed.imports(), installed.version_info()),
                                 (build.exports(), build.imports(), build.version_info()))
                moduleinfo = ("Contents", "Resources", "moduleinfo.json")
                self.assertEqual(bundle.joinpath(*moduleinfo).read_bytes(), Path(built).joinpath(*moduleinfo).read_bytes())

                # A host loading the installed bundle: the plug-in checks for updates and notes it
                # in the user's settings, which it writes itself.
                info = run_windows(HOST, "info", c_path(*installed_bundle), "--linger-ms", 2000).stdout
                self.assertIn(f"name: {product}", info.replace("\r", "").splitlines())
        written = settings.read_bytes()
        updates = json.loads(written).get("updates", {})
        self.assertTrue({"check_claimed_utc", "check_failed_utc", "last_checked_utc"} & set(updates), written)

        # The uninstaller runs from a copy of itself in the temporary folder, so that it can remove
        # its own file; the command returns as soon as that copy has started.
        run_windows(uninstaller, "/S")
        bundles = [drive_c(*bundle) for bundle in INSTALLED_BUNDLES.values()]
        deadline = time.monotonic() + 120
        while any(path.exists() for path in (uninstaller, *bundles)) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual([path.name for path in bundles if path.exists()], [])
        self.assertFalse(uninstaller.exists())
        self.assertFalse(drive_c("Program Files", "MALVEX").exists())
        self.assertEqual(uninstall_entries(), {})
        self.assertEqual(other.read_bytes(), b"another maker's module")
        self.assertEqual(settings.read_bytes(), written)

    def test_a_plug_in_in_use_is_neither_replaced_nor_removed(self):
        self.assertEqual(self.install("nothing installed"), 0)
        before = self.installation()
        # Add/Remove Programs runs the same uninstaller as the quiet command, where it is, with its
        # pages; the quiet command is the one that can run here.
        (entry,) = before[1].values()
        uninstaller, folder = c_path(*APP_FOLDER, "Uninstall Sostra.exe"), c_path(*APP_FOLDER)
        self.assertEqual((entry["UninstallString"], entry["QuietUninstallString"]),
                         (f'"{uninstaller}" _?={folder}', f'"{uninstaller}" /S _?={folder}'))
        # Either plug-in in use holds both back: nothing of the other is replaced or removed either.
        for product, module in self.modules.items():
            with HeldModule(module):
                for action, run in (("install", self.install), ("uninstall", self.uninstall_as_registered)):
                    case = f"{action} while {product} is held"
                    with self.subTest(case):
                        self.assertEqual(run(case), IN_USE)
                        self.assertSameInstallation(self.installation(), before)

        # Once the host has let go, both go through.
        self.assertEqual(self.install("free again"), 0)
        self.assertSameInstallation(self.installation(), before)
        self.assertEqual(self.uninstall_as_registered("free again"), 0)
        self.assertEqual([name for name, bundle in INSTALLED_BUNDLES.items() if drive_c(*bundle).exists()], [])
        self.assertEqual(uninstall_entries(), {})
        # The uninstaller's own file, in use while it ran, goes once it has ended, and its folders.
        self.assertTrue(gone(drive_c("Program Files", "MALVEX")), list(drive_c("Program Files", "MALVEX").rglob("*")))
        # The folder hosts scan stays, even with no plug-in left in it.
        self.assertTrue(drive_c(*VST3_FOLDER).is_dir())

    def test_replaces_an_older_version_and_never_a_newer_one(self):
        # (version registered, whether it had Sostra Audio too, exit code, version registered
        # afterwards, whether the bundles are replaced). Versions before Sostra Audio installed
        # Sostra alone.
        cases = [("0.9.0", True, 0, VERSION, True), ("0.8.0", False, 0, VERSION, True),
                 ("9.9.9", True, NEWER_INSTALLED, "9.9.9", False)]
        for registered, had_audio, code, afterwards, replaced in cases:
            with self.subTest(registered=registered, had_audio=had_audio):
                self.remove_installation()
                self.assertEqual(self.install("nothing installed"), 0)
                fresh = self.installation()
                self.assertEqual(run_wine("reg", "add", UNINSTALL_KEY, "/v", "DisplayVersion", "/d", registered, "/f").returncode, 0)
                # A file only that version had.
                drive_c(*INSTALLED_BUNDLES["Sostra"], "Contents", "Resources", f"only-in-{registered}.txt").write_text(registered)
                if not had_audio:
                    shutil.rmtree(drive_c(*INSTALLED_BUNDLES["Sostra Audio"]))
                before = self.installation()

                self.assertEqual(self.install(f"{registered} registered"), code)
                after = self.installation()
                self.assertEqual([entry.get("DisplayVersion") for entry in after[1].values()], [afterwards])
                self.assertSameInstallation(after, fresh if replaced else before)


if __name__ == "__main__":
    unittest.main()
