"""Sostra.vst3, Sostra.lv2 and Sostra Audio.vst3 loaded by sostra-host through JUCE's hosting, as a
DAW loads them.

SOSTRA_HOST names the sostra-host executable; SOSTRA_VST3, SOSTRA_LV2 and SOSTRA_AUDIO_VST3 the
built bundles.
"""

import json
import os
import re
import sys
import time
import shutil
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "devsupport"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import services_port  # noqa: E402
from plugin_files import read_wav, stereo_test_signal, vst3_classes, write_wav  # noqa: E402

HOST = os.environ.get("SOSTRA_HOST", "")
# Runs a command on a private X display of its own.
VIRTUAL_DISPLAY = str(Path(__file__).resolve().parent.parent / "support" / "virtual-display.sh")
# The run's port for the product's services (a new one when this is run alone), in the environment
# of every host started from here on.
SERVICES_PORT = services_port.for_this_run()
BUNDLE = os.environ.get("SOSTRA_VST3", "")
LV2_BUNDLE = os.environ.get("SOSTRA_LV2", "")
AUDIO_BUNDLE = os.environ.get("SOSTRA_AUDIO_VST3", "")
LV2_DESCRIBER = os.environ.get("SOSTRA_LV2_HELPER", "")
LV2_TIGHT_HOST = os.environ.get("SOSTRA_LV2_TIGHT_HOST", "")
# A sanitizer build (ASan or TSan), whose modules keep what the instrumentation registers.
SANITIZED = os.environ.get("SOSTRA_SANITIZED") == "1"

RATE = 48000
HOLD = 1440  # 30 ms at 48 kHz
BLOCK = 512


# The hosted plug-in keeps its settings in the user's configuration folder: point it at one of
# our own so the tests never touch a real user's.
HOME = tempfile.TemporaryDirectory(prefix="sostra-host-home-")
ENV = dict(os.environ, HOME=HOME.name, XDG_CONFIG_HOME=os.path.join(HOME.name, ".config"))


# In the sanitizer build, LeakSanitizer's own tracer now and then crashes at exit while it stops
# the process to look for leaks (a known fault of the tool, seen about once in a few hundred runs
# of the host under load). That run has already done its work and says nothing of the plug-in, so
# it is run once more; a leak report, or any other failure, stands.
SANITIZER_TOOL_CRASH = "LeakSanitizer has encountered a fatal error"


def run_host(*args, check=True):
    command = [HOST, *map(str, args)]
    result = subprocess.run(command, capture_output=True, text=True, timeout=120, env=ENV)
    if result.returncode != 0 and SANITIZER_TOOL_CRASH in result.stderr and "detected memory leaks" not in result.stderr:
        print(f"\nLeakSanitizer's tracer crashed at exit; running sostra-host {args[0]} again", file=sys.stderr)
        result = subprocess.run(command, capture_output=True, text=True, timeout=120, env=ENV)
    if check and result.returncode != 0:
        raise AssertionError(f"sostra-host {' '.join(map(str, args))} failed:\n{result.stderr}")
    return result


def parse_events(text):
    """(sample, bytes-as-hex) for every line of an event list."""
    events = []
    for line in text.splitlines():
        tokens = line.split()
        if not tokens:
            continue
        data = []
        for token in tokens[1:]:
            if len(token) != 2 or any(c not in "0123456789abcdef" for c in token):
                break
            data.append(token)
        events.append((int(tokens[0]), " ".join(data)))
    return events


# JUCE's MemoryBlock::toBase64Encoding, which VST3 hosting uses for the plug-in's blob in its state
# file: the byte count, a dot, then the bits from the lowest up, six at a time, in this alphabet.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_encode(data):
    chars = []
    for i in range(0, len(data), 3):
        value = int.from_bytes(data[i:i + 3], "little")
        chars += [JUCE_BASE64[(value >> shift) & 63] for shift in (0, 6, 12, 18)]
    return f"{len(data)}." + "".join(chars[:(len(data) * 8 + 5) // 6])


def juce_base64_decode(text):
    size, _, chars = text.partition(".")
    value = sum(JUCE_BASE64.index(c) << (6 * i) for i, c in enumerate(chars))
    return value.to_bytes((len(chars) * 6 + 7) // 8, "little")[:int(size)]


class ProductServices:
    """tools/devsupport/loopback_server.py where the test build looks for the maker's services."""

    def __init__(self):
        import urllib.request
        self.urllib = urllib.request
        script = Path(__file__).resolve().parents[2] / "tools" / "devsupport" / "loopback_server.py"
        self.process = subprocess.Popen([sys.executable, str(script), "127.0.0.1", str(SERVICES_PORT)],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("PORT "), f"the loopback server did not start on 127.0.0.1:{SERVICES_PORT}: {line}"
        self.base = f"http://127.0.0.1:{SERVICES_PORT}"
        self.post("/__control/route", {"path": "/api/telemetry/heartbeat", "status": 204})
        self.post("/__control/route", {"path": "/api/updates/sostra.json", "status": 200,
                                       "body": '{"latest_version": "1.0.0", "download_url": "", "release_notes_url": ""}'})

    def post(self, path, body=None):
        data = json.dumps(body or {}).encode()
        return self.urllib.urlopen(self.urllib.Request(self.base + path, data=data, method="POST")).read()

    def requests(self):
        return json.loads(self.urllib.urlopen(self.base + "/__control/requests").read())

    def paths(self):
        return [r["path"] for r in self.requests()]

    def reset(self):
        self.post("/__control/reset")
        self.post("/__control/route", {"path": "/api/telemetry/heartbeat", "status": 204})

    def stop(self):
        try:
            self.post("/__control/quit")
        finally:
            self.process.wait(timeout=10)


def write_events(path, events):
    path.write_text("".join(f"{sample} {data}\n" for sample, data in events))


def write_clip(path, notes, length_ticks, ppq=480):
    """A format-0 standard MIDI file at 120 bpm: notes are (note, start, end) in ticks."""
    timeline = []
    for note, start, end in notes:
        timeline.append((start, 1, bytes([0x90, note, 100])))
        timeline.append((end, 0, bytes([0x80, note, 64])))
    timeline.sort(key=lambda e: (e[0], e[1]))

    def vlq(value):
        out = [value & 0x7F]
        value >>= 7
        while value:
            out.insert(0, (value & 0x7F) | 0x80)
            value >>= 7
        return bytes(out)

    track = bytearray(b"\x00\xff\x51\x03\x07\xa1\x20")  # 500000 us per quarter
    now = 0
    for tick, _, data in timeline:
        track += vlq(tick - now) + data
        now = tick
    track += vlq(length_ticks - now) + b"\xff\x2f\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, ppq)
    path.write_bytes(header + b"MTrk" + struct.pack(">I", len(track)) + bytes(track))


# What of JUCE's plug-in hosting (compiled into the shared code for sostra-host) a module could
# carry: the C libraries of its LV2 hosting and its hosting classes.
HOSTING_SYMBOL = re.compile(r"^(lilv|serd|sord|sratom|zix)_|juce::(VST3PluginFormat|VST3PluginInstance|LV2PluginFormat|lv2_host::"
                            r"|AudioPluginFormatManager|KnownPluginList|PluginDirectoryScanner)")


def symbols(module, *options):
    """The names nm lists for the module, demangled."""
    result = subprocess.run(["nm", "--demangle", *options, str(module)], capture_output=True, text=True, check=True)
    return [line.split(maxsplit=2)[-1] for line in result.stdout.splitlines() if line.strip()]


@unittest.skipUnless(HOST and BUNDLE, "SOSTRA_HOST and SOSTRA_VST3 must be set")
class HostedSostra(unittest.TestCase):
    bundle = BUNDLE
    name = "Sostra"
    audio_buses = "0 buses, 0 channels"
    format_name = "VST3"
    entry_points = ["GetPluginFactory", "ModuleEntry", "ModuleExit"]
    identity = ["version: 1.0.0", "categories: Instrument|Tools"]
    state_magic = b"VC2!"  # the plug-in's own blob, which VST3 carries as it is
    editor_widths = "widths 230..920"
    host_sees_restored_parameters = True

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def render(self, events, length, *args):
        source = self.dir / "in.txt"
        out = self.dir / "out.txt"
        write_events(source, events)
        run_host("render", self.bundle, "--events", source, "--length", length, "--sample-rate", RATE,
                 "--block-size", BLOCK, "--out-events", out, *args)
        return parse_events(out.read_text())

    def test_presents_the_plug_in_identity(self):
        info = run_host("info", self.bundle).stdout.splitlines()
        for line in [f"name: {self.name}", "vendor: MALVEX", f"format: {self.format_name}", *self.identity,
                     "midi-input: yes", "midi-output: yes",
                     f"audio-inputs: {self.audio_buses}", f"audio-outputs: {self.audio_buses}",
                     "has-editor: yes", "parameter: Enabled = On [1] (default On [1], automatable)"]:
            self.assertIn(line, info)
        self.assertTrue(any(l.startswith("bypass-parameter: Bypass = Off [0]") for l in info), info)
        self.assertEqual([l for l in info if l.startswith("parameter:")], ["parameter: Enabled = On [1] (default On [1], automatable)"])
        self.assertEqual([l for l in info if not l.partition(": ")[2].strip()], [], "a line with nothing to say")
        self.assertNotIn("categories: Plugin", info)
        # The copy running is the one named, not another installed under the same identity.
        binaries = [l.partition(": ")[2] for l in info if l.startswith("binary: ")]
        self.assertTrue(binaries, info)
        for binary in binaries:
            self.assertTrue(binary.startswith(os.path.realpath(self.bundle) + "/"), binaries)

    def test_the_module_exports_its_entry_points_alone_and_carries_no_hosting(self):
        # A host that loads plug-ins with RTLD_GLOBAL binds its own libraries to whatever a module
        # exports; the build's module still has its whole symbol table, where any hosting code
        # the linker kept would be named.
        modules = sorted(Path(self.bundle).rglob("*.so"))
        self.assertEqual(len(modules), 1, modules)
        self.assertEqual(sorted(symbols(modules[0], "--dynamic", "--defined-only")), sorted(self.entry_points))
        if SANITIZED:
            # The sanitizers' instrumentation keeps whatever it registers alive through section
            # garbage collection: only a build as it ships shows what the linker drops.
            return
        every_symbol = symbols(modules[0], "--defined-only")
        self.assertGreater(len(every_symbol), 1000, "the build's module has lost its symbol table")
        self.assertEqual([name for name in every_symbol if HOSTING_SYMBOL.search(name)], [])

    def test_joins_a_looping_note_into_one(self):
        clip = self.dir / "clip.mid"
        # One bar at 120 bpm (2 s): a note drawn to the bar's end and a short one inside it.
        write_clip(clip, [(60, 0, 1920), (67, 480, 720)], 1920)
        out, sent = self.dir / "out.txt", self.dir / "sent.txt"
        run_host("render", self.bundle, "--clip", clip, "--loops", 3, "--sample-rate", RATE,
                 "--block-size", BLOCK, "--in-events", sent, "--out-events", out)
        bar = 2 * RATE
        sent_events = parse_events(sent.read_text())
        self.assertEqual([e for e in sent_events if e[1].endswith("3c 40") or e[1] == "90 3c 64"],
                         [(0, "90 3c 64"), (bar - 1, "80 3c 40"), (bar, "90 3c 64"),
                          (2 * bar - 1, "80 3c 40"), (2 * bar, "90 3c 64"), (3 * bar - 1, "80 3c 40")])
        self.assertEqual(parse_events(out.read_text()), [
            (0, "90 3c 64"),
            (RATE // 2, "90 43 64"), (3 * RATE // 4 + HOLD, "80 43 40"),
            (bar + RATE // 2, "90 43 64"), (bar + 3 * RATE // 4 + HOLD, "80 43 40"),
            (2 * bar + RATE // 2, "90 43 64"), (2 * bar + 3 * RATE // 4 + HOLD, "80 43 40"),
            (3 * bar - 1 + HOLD, "80 3c 40"),
        ])

    def test_bypass_releases_sounding_notes_and_passes_midi_through(self):
        events = [(100, "90 3c 64"), (200, "90 40 50"), (1500, "b0 01 20"), (3000, "80 3c 40"), (3000, "80 40 00")]
        out = self.render(events, 4096, "--set", "Bypass=1@1024")
        self.assertEqual(out, [(100, "90 3c 64"), (200, "90 40 50"),
                               (1024, "80 3c 00"), (1024, "80 40 00"),
                               (1500, "b0 01 20"), (3000, "80 3c 40"), (3000, "80 40 00")])

    def test_a_key_struck_twice_and_released_once_ends_when_the_transport_stops(self):
        # Overlapping strikes of one key are one note, ended by the last strike's note-off. A host
        # that counts keys sends one note-off when it stops: the note ends on the last sample of
        # the first stopped block instead of hanging.
        events = [(0, "90 3c 64"), (4800, "90 3c 64"), (9600, "80 3c 40")]
        self.assertEqual(self.render(events, 9601, "--tail", 2), [(0, "90 3c 64")])
        stopping_block_end = 9600 // BLOCK * BLOCK + BLOCK - 1
        self.assertEqual(self.render(events, 9601, "--tail", 2, "--stop-at", 9600),
                         [(0, "90 3c 64"), (stopping_block_end, "80 3c 00")])
        # Released as often as struck, the note ends late as ever; the stop finds nothing to end.
        both = [*events[:2], (9000, "80 3c 40"), (9600, "80 3c 40")]
        self.assertEqual(self.render(both, 9601, "--tail", 2, "--stop-at", 9600), [(0, "90 3c 64"), (9600 + HOLD, "80 3c 40")])

    def test_dense_blocks_lose_no_event(self):
        """Every note of every channel struck in one block, then all released by switching off."""
        notes = [(channel, note) for channel in range(16) for note in range(128)]
        events = [(0, f"{0x90 | c:02x} {n:02x} 64") for c, n in notes]
        out = self.render(events, 4 * int(BLOCK), "--set", f"Enabled=0@{BLOCK}")
        self.assertEqual(len([e for e in out if e[1].startswith("9")]), len(notes))
        released = sorted(e[1][:5] for e in out if e[1].startswith("8"))
        self.assertEqual(released, sorted(f"{0x80 | c:02x} {n:02x}" for c, n in notes), "notes left hanging")

    def test_switched_off_instance_passes_midi_unchanged(self):
        events = [(0, "90 3c 64"), (10, "80 3c 40"), (10, "90 3c 64"), (700, "e0 00 40"),
                  (1200, "80 3c 00"), (1300, "80 45 40"), (2047, "b0 7b 00")]
        self.assertEqual(self.render(events, 2048, "--set", "Enabled=0"), events)
        # Switched on, the same stream is rewritten: the restart at sample 10 is joined, and the
        # note-off for a note it never saw start goes on as it came.
        self.assertEqual(self.render(events, 2048),
                         [(0, "90 3c 64"), (700, "e0 00 40"), (1300, "80 45 40"), (2047, "80 3c 00"), (2047, "b0 7b 00")])

    def test_state_saved_by_one_instance_restores_into_another(self):
        state = self.dir / "state.bin"
        self.render([(0, "90 3c 64")], 512, "--set", "Enabled=0", "--save-state", state)
        if self.state_magic:
            self.assertEqual(state.read_bytes()[:4], self.state_magic)

        if self.host_sees_restored_parameters:
            info = run_host("info", self.bundle, "--load-state", state).stdout.splitlines()
            self.assertIn("parameter: Enabled = Off [0] (default On [1], automatable)", info)

        events = [(0, "90 3c 64"), (5, "80 3c 40"), (6, "90 3c 64")]
        self.assertEqual(self.render(events, 1024, "--load-state", state), events)

    def test_a_state_nested_too_deep_is_refused_without_harm(self):
        # A damaged project file: the plug-in's own header, then XML nested 200,000 levels deep.
        # Parsing it recursively overflowed the host's stack on project load.
        if not self.state_magic:
            self.skipTest(f"{self.format_name} hosts wrap the state in their own form")
        # The host's state file wraps the plug-in's blob; a saved one is taken apart and given
        # the damaged blob instead.
        saved = self.dir / "saved.bin"
        self.render([(0, "90 3c 64")], 512, "--set", "Enabled=0", "--save-state", saved)
        outer = saved.read_bytes()
        text = outer[8:8 + int.from_bytes(outer[4:8], "little")].decode()
        component = re.search(r"<IComponent>([^<]*)</IComponent>", text)
        self.assertEqual(juce_base64_decode(component.group(1))[:4], self.state_magic)
        deep_xml = b"<a>" * 200_000
        deep_blob = self.state_magic + len(deep_xml).to_bytes(4, "little") + deep_xml
        damaged = (text[:component.start(1)] + juce_base64_encode(deep_blob) + text[component.end(1):]).encode() + b"\0"
        deep = self.dir / "deep.bin"
        deep.write_bytes(outer[:4] + len(damaged).to_bytes(4, "little") + damaged)
        # Refused whole: the instance keeps the state it had.
        self.assertIn("parameter: Enabled = On [1] (default On [1], automatable)",
                      run_host("info", self.bundle, "--load-state", deep).stdout.splitlines())
        self.assertIn("parameter: Enabled = Off [0] (default On [1], automatable)",
                      run_host("info", self.bundle, "--load-state", saved).stdout.splitlines())

    def test_a_switch_takes_its_own_words_on_off_true_false_and_normalised_numbers(self):
        events = [(0, "90 3c 64"), (10, "80 3c 40"), (10, "90 3c 64")]
        joined = [(0, "90 3c 64")]
        # What info shows for each value is what --set takes.
        info = run_host("info", self.bundle).stdout
        self.assertIn("Enabled = On [1]", info)
        for value, expected in [("On", joined), ("on", joined), ("true", joined), ("ON", joined), ("1", joined), ("1.0", joined),
                                ("Off", events), ("false", events), ("0", events), ("0.0", events), ("0.25", events)]:
            with self.subTest(value):
                self.assertEqual(self.render(events, 100, "--tail", 0, "--set", f"Enabled={value}"), expected)

    def test_a_working_load_prints_nothing(self):
        # Where it was built, and installed alone in a user's plug-in folder (which a host reads anyway).
        home = self.dir / "home"
        installed = home / (".lv2" if self.format_name == "LV2" else ".vst3") / Path(self.bundle).name
        shutil.copytree(self.bundle, installed, symlinks=True)
        installed_env = dict(ENV, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
        for bundle, env in ((self.bundle, ENV), (installed, installed_env)):
            with self.subTest(bundle=str(bundle)):
                result = subprocess.run([HOST, "info", str(bundle)], capture_output=True, text=True, timeout=120, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                # Debug builds of JUCE may print their own banner and assertions.
                self.assertEqual([l for l in result.stderr.splitlines() if not l.startswith("JUCE ")], [], result.stderr)

    def test_a_state_file_that_is_no_state_fails(self):
        for name, data in [("words", b"this is no saved state"), ("empty", b""), ("binary", bytes(range(256)))]:
            with self.subTest(name):
                junk = self.dir / "junk.bin"
                junk.write_bytes(data)
                result = run_host("info", self.bundle, "--load-state", junk, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"--load-state: {junk} is not a saved {self.format_name} state", result.stderr)
                self.assertNotIn("bad verb", result.stderr)
                self.assertEqual(result.stdout, "")

    @unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is needed to show editors")
    def test_editors_open_close_resize_and_outlive_nothing(self):
        for instances, cycles in [(1, 100), (3, 34)]:
            with self.subTest(instances=instances):
                result = subprocess.run([VIRTUAL_DISPLAY, HOST, "editors", self.bundle,
                                         "--instances", str(instances), "--cycles", str(cycles)],
                                        capture_output=True, text=True, timeout=600, env=ENV)
                self.assertEqual(result.returncode, 0, result.stderr[-3000:])
                self.assertIn(f"opened and closed {instances * cycles} times on {instances} instances", result.stdout)
                # The editor keeps its own size limits whatever the host asks for.
                if self.editor_widths:
                    self.assertIn(self.editor_widths, result.stdout)

    @unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is needed to show editors")
    def test_the_real_bundle_talks_to_the_makers_services(self):
        """The test build's service address is a loopback port: play the maker's services there."""
        services = ProductServices()
        try:
            run_host("info", self.bundle)
            self.assertEqual(services.paths().count("/api/updates/sostra.json"), 1, "a new instance asks the feed once")

            settings = Path(HOME.name, ".config", "MALVEX", "Sostra")
            settings.mkdir(parents=True, exist_ok=True)
            (settings / "settings.json").write_text(
                '{"schema": 1, "telemetry": {"telemetry_enabled": true, "consent_version": "2026-07-10", '
                '"welcome_version": "2026-07-10"}}')

            # The ping is asked for 250 ms after the editor opens and then waits out the client's
            # start delay (15 s) on its thread, so the instance is kept alive long enough. An editor
            # closed early must leave its pending request behind without a ping; it is closed before
            # the message loop runs at all, since on a busy machine building it alone can take 250 ms.
            for open_ms, pings in [(600, 1), (0, 0)]:
                with self.subTest(open_ms=open_ms):
                    services.reset()
                    result = subprocess.run([VIRTUAL_DISPLAY, HOST, "open-editor", self.bundle,
                                             "--for-ms", str(open_ms), "--linger-ms", "16500"],
                                            capture_output=True, text=True, timeout=120, env=ENV)
                    self.assertEqual(result.returncode, 0, result.stderr[-3000:])
                    heartbeats = [r for r in services.requests() if r["path"] == "/api/telemetry/heartbeat"]
                    self.assertEqual(len(heartbeats), pings, services.paths())
                    for heartbeat in heartbeats:
                        body = json.loads(heartbeat["body"])
                        # The wrapper the host loaded names the format.
                        self.assertEqual(body["format"], self.format_name.lower(), body)
                        self.assertEqual((body["platform"], body["arch"]), ("linux", "x64"), body)
        finally:
            services.stop()

    def test_instances_in_several_hosts_share_one_update_check(self):
        """A project with many instances, opened in several hosts at once, asks the feed once."""
        services = ProductServices()
        try:
            services.post("/__control/route", {"path": "/api/updates/sostra.json", "status": 200, "delay_ms": 2500,
                                               "body": '{"latest_version": "9.9.9", "download_url": "https://malvex.example/d"}'})
            hosts = [subprocess.Popen([HOST, "info", self.bundle, "--instances", "4", "--linger-ms", "5000"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=ENV)
                     for _ in range(4)]
            for host in hosts:
                _, err = host.communicate(timeout=120)
                self.assertEqual(host.returncode, 0, err[-3000:])
            self.assertEqual(services.paths().count("/api/updates/sostra.json"), 1, services.paths())
        finally:
            services.stop()

    def test_event_lists_are_read_strictly(self):
        """What the list says is played, or nothing: a line it cannot read is named, and the run fails."""
        good = {
            "upper-case hex": ("0 90 3C 64\n", [(0, "90 3c 64")]),
            "blank lines and comments": ("\n# a chord\n0 90 3c 64   # C\n\n1 c0 05\n", [(0, "90 3c 64"), (1, "c0 05")]),
            "system exclusive": ("0 F0 7E 7F 09 01 F7\n", [(0, "f0 7e 7f 09 01 f7")]),
        }
        for name, (text, expected) in good.items():
            with self.subTest(name):
                (self.dir / "in.txt").write_text(text)
                out = self.dir / "out.txt"
                run_host("render", self.bundle, "--events", self.dir / "in.txt", "--length", 512, "--set", "Enabled=0",
                         "--out-events", out)
                self.assertEqual(parse_events(out.read_text()), expected)

        bad = {
            "note-on cut short": (b"0 90 3c 64\n0 90 3c\n", 2),
            "words": (b"abc def\n", 1),
            "stray byte": (b"0 90 3c 64 7f\n", 1),
            "sample not a number": (b"x 90 3c 64\n", 1),
            "byte not hex": (b"0 90 3c zz\n", 1),
            "no status byte": (b"0 3c 64\n", 1),
            "data byte with the top bit": (b"0 90 3c 80\n", 1),
            "sysex without its end": (b"0 f0 01 02\n", 1),
            "status byte inside a sysex": (b"0 f0 43 90 f7\n", 1),
            "end of sysex alone": (b"0 f7\n", 1),
            "system reset": (b"0 ff\n", 1),
            "timing clock": (b"0 f8\n", 1),
            "undefined status": (b"0 f4\n", 1),
            "sample alone": (b"\n\n12\n", 3),
            # A NUL once ended the list quietly there, and the note-off after it was lost.
            "NUL byte": (b"0 90 3c 64\n\x00\n10 80 3c 40\n", 2),
            "binary file": (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\xfe", 1),
            "text in another encoding": ("0 90 3c 64 # Grüße\n".encode("latin-1"), 1),
        }
        for name, (data, line) in bad.items():
            with self.subTest(name):
                source = self.dir / "in.txt"
                out = self.dir / "out.txt"
                out.unlink(missing_ok=True)
                source.write_bytes(data)
                result = run_host("render", self.bundle, "--events", source, "--length", 512, "--out-events", out, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"{source}, line {line}:", result.stderr)
                # Debug builds of JUCE print a banner line of their own first.
                lines = [l for l in result.stderr.strip().splitlines() if not l.startswith("JUCE v")]
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].isascii() and lines[0].isprintable(), "the list's bytes were echoed: " + repr(lines[0]))
                self.assertFalse(out.exists(), "a refused list still produced output")

    def test_event_lists_play_out_their_held_note_offs_and_warn_of_what_they_leave_out(self):
        events = [(0, "90 3c 64"), (100, "80 3c 40"), (600, "90 40 64")]
        source, out = self.dir / "in.txt", self.dir / "out.txt"
        write_events(source, events)

        # Without a length the list plays to its last event, and the tail lets the held note-off out.
        run_host("render", self.bundle, "--events", source, "--out-events", out)
        self.assertEqual(parse_events(out.read_text()), [(0, "90 3c 64"), (600, "90 40 64"), (100 + HOLD, "80 3c 40")])

        # With --tail 0 the render ends with the list, and the note-off still held never comes out.
        run_host("render", self.bundle, "--events", source, "--tail", 0, "--out-events", out)
        self.assertEqual(parse_events(out.read_text()), [(0, "90 3c 64"), (600, "90 40 64")])

        # What lies at or after --length is left out, and said so.
        result = run_host("render", self.bundle, "--events", source, "--length", 600, "--out-events", out)
        self.assertIn("warning: --length: 1 event lies at or after sample 600", result.stderr)
        self.assertEqual(parse_events(out.read_text()), [(0, "90 3c 64"), (100 + HOLD, "80 3c 40")])

    def test_options_are_read_whole_or_refused(self):
        """Whatever is not understood stops the run before anything is played or written."""
        events, clip = self.dir / "in.txt", self.dir / "clip.mid"
        write_events(events, [(0, "90 3c 64"), (100, "80 3c 40")])
        write_clip(clip, [(60, 0, 480)], 1920)
        junk_state = self.dir / "junk.bin"
        junk_state.write_bytes(b"this is no saved state")
        out = self.dir / "out.txt"
        render = ["render", self.bundle, "--out-events", out]
        cases = [
            # (name, arguments, what the one error line must name, the exit status: 2 for a command
            # line that cannot be read, 1 for what it asks that cannot be done)
            ("misspelt option", [*render, "--events", events, "--lops", 1], "--lops", 2),
            ("misspelt output option", [*render, "--events", events, "--out-event", out], "--out-event", 2),
            ("stray argument", [*render, "--events", events, "again"], "again", 2),
            ("length with an exponent", [*render, "--events", events, "--length", "1e6"], "--length", 2),
            ("sample rate with a unit", [*render, "--events", events, "--sample-rate", "44.1k"], "--sample-rate", 2),
            ("block size with a tail", [*render, "--events", events, "--block-size", "5x"], "--block-size", 2),
            ("negative tail", [*render, "--events", events, "--tail=-1"], "--tail", 2),
            ("clip and events together", [*render, "--events", events, "--clip", clip], "--clip", 2),
            ("loops for an event list", [*render, "--events", events, "--loops", 2], "--loops", 2),
            ("length for a clip", [*render, "--clip", clip, "--length", 100], "--length", 2),
            ("neither clip nor events", [*render], "--clip or --events", 2),
            ("loops beyond the limit", [*render, "--clip", clip, "--loops", 2147483647], "--loops", 2),
            ("block size beyond the limit", [*render, "--events", events, "--block-size", 2147483647], "--block-size", 2),
            ("length beyond the limit", [*render, "--events", events, "--length", 1000000000000000], "--length", 2),
            ("sample rate beyond the limit", [*render, "--events", events, "--sample-rate", 1000000], "--sample-rate", 2),
            ("a switch set to 5", [*render, "--events", events, "--set", "Enabled=5"], "--set", 1),
            ("a switch set below 0", [*render, "--events", events, "--set", "Enabled=-3"], "--set", 1),
            ("a value left out", [*render, "--events", events, "--set", "Enabled="], "--set", 1),
            ("a word the switch does not show", [*render, "--events", events, "--set", "Enabled=Maybe"], "(Off, On)", 1),
            ("a time for a switch", [*render, "--events", events, "--set", "Enabled=50 ms"], "bare number from 0 to 1", 1),
            ("a sample that is no number", [*render, "--events", events, "--set", "Enabled=0@abc"], "--set", 1),
            ("a sample beyond the render", [*render, "--events", events, "--tail", 0, "--set", "Enabled=0@101"], "--set", 1),
            ("a stop that is no number", [*render, "--events", events, "--stop-at", "1e3"], "--stop-at", 2),
            ("a stop beyond the render", [*render, "--events", events, "--tail", 0, "--stop-at", 101], "--stop-at", 1),
            ("a name in the wrong case lists the names", [*render, "--events", events, "--set", "enabled=0"], "Enabled, Bypass", 1),
            ("a junk state file", [*render, "--events", events, "--load-state", junk_state], "--load-state", 1),
            ("info with a misspelt option", ["info", self.bundle, "--instance", 2], "--instance", 2),
            ("no bundle", ["render", "--events", events], "bundle", 2),
            ("unknown command", ["play", self.bundle], "play", 2),
        ]
        for name, args, named, status in cases:
            with self.subTest(name):
                out.unlink(missing_ok=True)
                result = run_host(*args, check=False)
                self.assertEqual(result.returncode, status, result.stderr)
                lines = [l for l in result.stderr.splitlines() if l.startswith("sostra-host")]
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("sostra-host: error: "), lines[0])
                self.assertIn(named, lines[0])
                self.assertEqual(result.stdout, "")
                self.assertFalse(out.exists(), "a refused run still wrote its output")

    def test_help_says_what_each_command_takes(self):
        tool = run_host("--help").stdout
        for fact in (".vst3", ".lv2", "info", "render", "demo", "render --help"):
            self.assertIn(fact, tool)
        render = " ".join(run_host("render", "--help").stdout.split())
        for fact in (".vst3", ".lv2", "from 0 to 1", "on/off/true/false", "own words", "'50 ms'", "clips only", "event lists only",
                     "1 to 1000", "1 to 16384", "8000 to 384000", "0 to 60", "at most an hour", "reports stopped"):
            self.assertIn(fact, render)

    def test_bad_input_fails_with_one_clear_line(self):
        broken = self.dir / "Broken.vst3" / "Contents" / "x86_64-linux"
        broken.mkdir(parents=True)
        (broken / "Broken.so").write_bytes(b"not a shared object")
        corrupt = self.dir / "corrupt.mid"
        corrupt.write_bytes(b"MThd\x00\x00\x00\x06garbage")
        events = self.dir / "events.txt"
        events.write_text("0 90 3c 64\n")
        # Each row names what its line must say, so that it fails where it is meant to fail.
        cases = {
            "missing bundle": (["info", self.dir / "Missing.vst3"], "no plug-in bundle at"),
            "broken bundle": (["info", self.dir / "Broken.vst3"], "could be loaded from"),
            "missing MIDI file": (["render", self.bundle, "--clip", self.dir / "missing.mid"], "--clip: cannot open MIDI file"),
            "corrupt MIDI file": (["render", self.bundle, "--clip", corrupt], "--clip: not a readable standard MIDI file"),
            "missing state file": (["info", self.bundle, "--load-state", self.dir / "missing.bin"], "--load-state: cannot read state file"),
            "unknown parameter": (["render", self.bundle, "--events", events, "--length", 10, "--set", "Volume=1"],
                                  "--set Volume=1: the plug-in has no parameter 'Volume'"),
            "unknown command": (["play", self.bundle], "unknown command 'play'"),
            "audio into a plug-in without audio": (["render", self.bundle, "--events", events, "--audio-in", events],
                                                   "--audio-in: the plug-in has no audio input"),
            "audio out of a plug-in without audio": (["render", self.bundle, "--events", events, "--audio-out", self.dir / "out.wav"],
                                                     "--audio-out: the plug-in has no audio output"),
        }
        for name, (args, says) in cases.items():
            with self.subTest(name):
                result = run_host(*args, check=False)
                self.assertNotEqual(result.returncode, 0)
                # A debug build of JUCE may add its own diagnostics; ours is one line.
                lines = [l for l in result.stderr.splitlines() if l.startswith("sostra-host")]
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("sostra-host: error: "), lines[0])
                self.assertIn(says, lines[0])


@unittest.skipUnless(HOST and BUNDLE and AUDIO_BUNDLE, "SOSTRA_HOST, SOSTRA_VST3 and SOSTRA_AUDIO_VST3 must be set")
class HostedSostraAudio(HostedSostra):
    """Sostra Audio: Sostra's processor with a stereo audio bus, for hosts that open no plug-in
    without audio. Every test of Sostra holds for it too, and its MIDI is Sostra's."""
    bundle = AUDIO_BUNDLE
    name = "Sostra Audio"
    audio_buses = "1 buses, 2 channels"

    # What sostra-host makes of its own command line does not depend on the plug-in it loads.
    test_event_lists_are_read_strictly = None
    test_options_are_read_whole_or_refused = None
    test_help_says_what_each_command_takes = None
    test_bad_input_fails_with_one_clear_line = None

    def test_its_identity_is_its_own(self):
        sostra, audio = vst3_classes(BUNDLE), vst3_classes(self.bundle)
        kinds = ["Audio Module Class", "Component Controller Class", "Plugin Compatibility Class"]
        self.assertEqual([(c[1], c[2]) for c in sostra], [(kind, "Sostra") for kind in kinds])
        self.assertEqual([(c[1], c[2]) for c in audio], [(kind, "Sostra Audio") for kind in kinds])
        # A project saved with one plug-in names its class, which the other never answers to.
        self.assertEqual(set(c[0] for c in sostra) & set(c[0] for c in audio), set())
        self.assertEqual(Path(self.bundle).name, "Sostra Audio.vst3")

    def test_its_midi_is_sostras(self):
        clip = self.dir / "clip.mid"
        write_clip(clip, [(60, 0, 1920), (64, 0, 1920), (67, 480, 720), (72, 960, 1920)], 1920)
        dense = [(i * 7, f"{0x90 | (i % 16):02x} {i % 128:02x} 64") for i in range(300)] + \
                [(2100 + i * 5, f"{0x80 | (i % 16):02x} {i % 128:02x} 40") for i in range(300)]
        events = self.dir / "dense.txt"
        write_events(events, dense)
        runs = {
            "looped clip": ["--clip", clip, "--loops", 3],
            "looped clip in odd blocks at 44.1 kHz": ["--clip", clip, "--loops", 2, "--block-size", 333, "--sample-rate", 44100],
            "switched off and on": ["--clip", clip, "--loops", 3, "--set", "Enabled=0@60000", "--set", "Enabled=1@120000"],
            "bypassed midway": ["--clip", clip, "--loops", 2, "--set", "Bypass=1@100000"],
            "stopped midway": ["--clip", clip, "--loops", 3, "--stop-at", 150000],
            "dense event list": ["--events", events],
        }
        for name, args in runs.items():
            with self.subTest(name):
                outputs = []
                for bundle in (BUNDLE, self.bundle):
                    out = self.dir / "out.txt"
                    run_host("render", bundle, *args, "--out-events", out)
                    outputs.append(out.read_text())
                self.assertGreater(len(outputs[0].splitlines()), 3)
                self.assertEqual(outputs[1], outputs[0])

    def test_its_audio_comes_out_as_it_went_in(self):
        # Floats of every size below 1, denormal ones among them, in both channels, with the MIDI
        # of a looping note on top: on, switched off, and bypassed, the output is the input.
        length = 3 * BLOCK + 100
        source = self.dir / "in.wav"
        write_wav(source, stereo_test_signal(length))
        events = [(0, "90 3c 64"), (700, "80 3c 40"), (700, "90 3c 64")]
        for name, args in {"on": [], "switched off": ["--set", "Enabled=0"], "bypassed": ["--bypass"]}.items():
            with self.subTest(name):
                out = self.dir / "out.wav"
                self.render(events, length, "--tail", 0.01, "--audio-in", source, "--audio-out", out, *args)
                tag, channels, rate, bits, data = read_wav(out)
                self.assertEqual((tag, channels, rate, bits), (3, 2, RATE, 32))
                # The input bit for bit, then silence once the file has ended.
                tail = round(0.01 * RATE)
                self.assertEqual(len(data), (length + tail) * 2 * 4)
                self.assertEqual(data[:length * 8], read_wav(source)[4])
                self.assertEqual(data[length * 8:], bytes(tail * 8))

    def test_audio_files_it_cannot_play_are_refused(self):
        events = self.dir / "events.txt"
        write_events(events, [(0, "90 3c 64")])
        other_rate = self.dir / "44k.wav"
        write_wav(other_rate, [(0.5, 0.5)] * 10, rate=44100)
        for name, (audio_in, says) in {
            "another sample rate": (other_rate, "44k.wav is at 44100 Hz, the render at 48000 Hz"),
            "no WAV file": (events, "events.txt as a WAV file"),
            "no file": (self.dir / "missing.wav", "missing.wav as a WAV file"),
        }.items():
            with self.subTest(name):
                result = run_host("render", self.bundle, "--events", events, "--audio-in", audio_in, check=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("sostra-host: error: --audio-in: ", result.stderr)
                self.assertIn(says, result.stderr)
                self.assertEqual(result.stdout, "")


@unittest.skipUnless(HOST and LV2_BUNDLE, "SOSTRA_HOST and SOSTRA_LV2 must be set")
class HostedSostraLv2(HostedSostra):
    """The same plug-in as an LV2 bundle: the same processor and editor behind another wrapper."""
    bundle = LV2_BUNDLE
    format_name = "LV2"
    entry_points = ["lv2_descriptor", "lv2ui_descriptor"]
    # The release comes from the Turtle files (sostra-host reads it there: JUCE's LV2 hosting does
    # not report it), the category is LV2's class for MIDI plug-ins, and the one program is listed
    # by name (JUCE's VST3 hosting lists programs only when there are several). Its host side does
    # not hand an editor's size limits on, and it wraps the state in its own form.
    identity = ["version: 1.0.0", "categories: MIDI Plugin", 'programs: "Default"']
    state_magic = None
    editor_widths = None
    # An LV2 host hears of parameter values from the plug-in's output port while blocks run, so
    # only what the restored instance does shows the restored state.
    host_sees_restored_parameters = False

    # The host's own handling of its input does not depend on the format it loads.
    test_bad_input_fails_with_one_clear_line = None

    def test_a_copy_installed_under_the_same_uri_is_named_not_loaded_in_its_place(self):
        # JUCE's LV2 hosting reads ~/.lv2 (and the system's folders) on its own, and lilv keeps
        # the first plug-in it finds under a URI: the copy there would run instead.
        home = self.dir / "home"
        copy = home / ".lv2" / "Sostra-older.lv2"
        shutil.copytree(self.bundle, copy)
        env = dict(ENV, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
        result = subprocess.run([HOST, "info", self.bundle], capture_output=True, text=True, timeout=120, env=env)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        lines = [l for l in result.stderr.splitlines() if l.startswith("sostra-host")]
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(f"is also installed at {copy}", lines[0])

        # The copy itself, named, is loaded: it is the one JUCE found first.
        result = subprocess.run([HOST, "info", copy], capture_output=True, text=True, timeout=120, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"binary: {os.path.realpath(copy)}/", result.stdout)
    # JUCE's LV2 hosting, on the test host's side, now and then runs a queued message whose owner
    # is gone when editors open and close many times in a row (a call through a null pointer in
    # its message loop); one editor opened and closed is tested below, with the ping it sends.
    test_editors_open_close_resize_and_outlive_nothing = None
    test_event_lists_are_read_strictly = None
    test_options_are_read_whole_or_refused = None
    test_help_says_what_each_command_takes = None
    test_instances_in_several_hosts_share_one_update_check = None

    def run_tight_host(self, room, blocks, scenario):
        """What tests/host/Lv2TightHost.cpp counted, by name."""
        result = subprocess.run([LV2_TIGHT_HOST, self.bundle, str(room), str(blocks), scenario], capture_output=True,
                                text=True, timeout=120, env=ENV)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        words = result.stdout.split()
        return {name: int(value) for name, value in zip(words[::2], words[1::2])}

    @unittest.skipUnless(LV2_TIGHT_HOST, "SOSTRA_LV2_TIGHT_HOST names the bare LV2 host")
    def test_a_host_giving_too_little_room_delays_events_but_loses_none(self):
        """Every note struck in one block, then released: what does not fit comes out later."""
        for room in (106496, 8264, 1024):
            with self.subTest(room=room):
                counts = self.run_tight_host(room, 200, "release")
                self.assertEqual((counts["note-ons"], counts["note-offs"], counts["dropped"]), (2048, 2048, 0), counts)

    @unittest.skipUnless(LV2_TIGHT_HOST, "SOSTRA_LV2_TIGHT_HOST names the bare LV2 host")
    def test_an_event_larger_than_the_hosts_buffer_is_dropped_and_what_follows_comes_out(self):
        """A system exclusive message the host's whole output buffer cannot hold, then notes."""
        for room in (8264, 1024):
            with self.subTest(room=room):
                counts = self.run_tight_host(room, 20, "sysex")
                self.assertEqual((counts["note-ons"], counts["note-offs"], counts["others"], counts["dropped"]),
                                 (16, 16, 0, 1), counts)

    @unittest.skipUnless(LV2_TIGHT_HOST, "SOSTRA_LV2_TIGHT_HOST names the bare LV2 host")
    def test_a_flood_overflows_the_queue_but_every_note_off_comes_out_first(self):
        """Far more controllers than the output carries, with notes struck and released among them."""
        counts = self.run_tight_host(1024, 2000, "flood")
        self.assertEqual(counts["note-offs"], 256, counts)
        # The queue holds a fixed amount: the oldest waiting events go, and each is counted.
        self.assertGreater(counts["dropped"], 0, counts)
        self.assertEqual(counts["note-ons"] + counts["note-offs"] + counts["others"] + counts["dropped"],
                         counts["input"], counts)
        # Waiting in turn behind the flood, the last note-offs would leave hundreds of blocks late.
        self.assertLess(counts["last-note-off-block"], 60, counts)

    @unittest.skipUnless(LV2_DESCRIBER, "SOSTRA_LV2_HELPER names the build's Turtle writer")
    def test_describing_the_bundle_asks_no_server(self):
        """The Turtle writer builds an instance only to describe it: no kit service may start."""
        services = ProductServices()
        try:
            library = next(Path(self.bundle).glob("*.so"))
            copy = self.dir / library.name
            shutil.copy(library, copy)
            result = subprocess.run([LV2_DESCRIBER, str(copy)], capture_output=True, text=True, timeout=120, env=ENV)
            self.assertEqual(result.returncode, 0, result.stderr[-3000:])
            self.assertTrue((self.dir / "dsp.ttl").is_file())
            time.sleep(1)  # a check started in the background would have asked by now
            self.assertEqual(services.paths(), [])
        finally:
            services.stop()

    @unittest.skipUnless(shutil.which("lv2info"), "lv2info (Debian's lilv-utils) reads the bundle's Turtle")
    def test_the_bundle_describes_midi_ports_and_the_parameter(self):
        """What an LV2 host reads before it loads anything: the Turtle files, through lilv."""
        env = dict(ENV, LV2_PATH=str(Path(self.bundle).parent))
        uris = subprocess.run(["lv2ls"], capture_output=True, text=True, env=env, timeout=60).stdout.split()
        sostra = [u for u in uris if u.endswith("/plugins/sostra")]
        self.assertEqual(len(sostra), 1, uris)
        info = subprocess.run(["lv2info", sostra[0]], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(info.returncode, 0, info.stderr)
        ports = info.stdout.split("\n\tPort ")[1:]
        atom_in = [p for p in ports if "atom#AtomPort" in p and "lv2core#InputPort" in p]
        atom_out = [p for p in ports if "atom#AtomPort" in p and "lv2core#OutputPort" in p]
        self.assertEqual(len(atom_in), 1, info.stdout)
        self.assertEqual(len(atom_out), 1, info.stdout)
        self.assertFalse([p for p in ports if "AudioPort" in p], "an LV2 MIDI effect has no audio ports")
        self.assertIn('doap:revision "1.0.0"', info.stdout + (Path(self.bundle) / "dsp.ttl").read_text())

        # Both atom ports carry MIDI events, and the one parameter is there with its range.
        dsp = (Path(self.bundle) / "dsp.ttl").read_text()
        for symbol in ("in", "out"):
            port = dsp[:dsp.index(f'lv2:symbol "{symbol}"')].rsplit("[", 1)[-1]
            self.assertIn("midi:MidiEvent", port, symbol)
        parameter = dsp[dsp.index("plug:enabled"):].split(" .", 1)[0]
        for fact in ('a lv2:Parameter', 'rdfs:label "Enabled"', "lv2:default 1", "lv2:toggled"):
            self.assertIn(fact, parameter)

        # The maker's web and mail addresses are not given: nothing empty stands for them (an empty
        # "<>" is the Turtle file itself, which lv2info showed as the author's e-mail).
        for turtle in Path(self.bundle).glob("*.ttl"):
            self.assertNotIn("<>", turtle.read_text(), turtle.name)
        self.assertRegex(info.stdout, r"\n\tAuthor:\s+MALVEX\n")
        self.assertNotRegex(info.stdout, r"Author (Email|Homepage)")

        # What lilv reads: a MIDI plug-in, described in one sentence.
        parsed_file = self.dir / "parsed.ttl"
        subprocess.run(["lv2info", "-p", str(parsed_file), sostra[0]], capture_output=True, env=env, timeout=60, check=True)
        parsed = parsed_file.read_text()
        self.assertRegex(parsed, r"\ba lv2:(MIDIPlugin|Plugin) ,\s+lv2:(MIDIPlugin|Plugin) ;")
        description = re.search(r'doap:description "([^"]*)"', parsed).group(1)
        self.assertRegex(description, r"^[A-Z][^.!?]*\.$")
        self.assertIn("30 ms", description)


if __name__ == "__main__":
    unittest.main()
