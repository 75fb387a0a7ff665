"""Sostra in a real DAW: Debian's Ardour 7, headless (ardour7-lua on its Dummy back-end), loops a
one-bar clip through the built bundles installed in a test user's plug-in folders.

SOSTRA_VST3 and SOSTRA_LV2 name the built bundles; SOSTRA_ARDOUR_LIB is Ardour's library folder
(/usr/lib/ardour7 by default), which holds its VST3 scanner.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "devsupport"))
import services_port  # noqa: E402

# The instances Ardour loads check for updates on the run's port (a new one when this is run alone),
# where no other test of the run counts requests while this one holds the services' lock.
services_port.for_this_run()

VST3_BUNDLE = os.environ.get("SOSTRA_VST3", "")
LV2_BUNDLE = os.environ.get("SOSTRA_LV2", "")
ARDOUR_LIB = Path(os.environ.get("SOSTRA_ARDOUR_LIB", "/usr/lib/ardour7"))
SCRIPTS = Path(__file__).resolve().parent / "ardour"

RATE = 48000
BAR = 2 * RATE  # one bar at 120 bpm: the clip and the loop range
HOLD = 1440  # 30 ms at 48 kHz
# Three loop passes and most of a fourth: the Dummy back-end plays in real time.
PLAY_SECONDS = 7
# One track per set-up: the clip as Ardour plays it, then Sostra of each format, on and switched off.
TRACKS = ["plain", "vst3", "vst3-off", "lv2", "lv2-off"]
FORMATS = {"vst3": "VST3", "lv2": "LV2"}


def run(command, env, timeout):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, env=env, timeout=timeout)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))} failed ({result.returncode}):\n"
                             f"{result.stdout}\n{result.stderr}")
    return result


def read_logs(text):
    """{"TRACK in|out": [(sample, hex bytes)]}, samples counted from each log's first event."""
    logs, current = {}, None
    for line in text.splitlines():
        if line.startswith("track "):
            current = logs.setdefault(line[len("track "):], [])
        elif line.strip():
            sample, *data = line.split()
            current.append((int(sample), " ".join(data)))
    return {name: [(t - events[0][0], d) for t, d in events] if events else [] for name, events in logs.items()}


def is_note_on(data):
    return data.startswith("9") and not data.endswith(" 00")


def is_note_off(data):
    return data.startswith("8") or (data.startswith("9") and data.endswith(" 00"))


def key(data):
    """Channel and note number of a note message."""
    return data[1], data.split()[1]


def held(events):
    """What Sostra should make of a stream: a note-off followed within 30 ms by a note-on of the
    same note is dropped with it; any other note-off comes out 30 ms later."""
    out, dropped = [], set()
    for i, (t, data) in enumerate(events):
        if i in dropped:
            continue
        if is_note_off(data):
            restart = next((j for j, (u, d) in enumerate(events) if j > i and j not in dropped and u <= t + HOLD
                            and is_note_on(d) and key(d) == key(data)), None)
            if restart is None:
                out.append((t + HOLD, data))
            else:
                dropped.add(restart)
            continue
        out.append((t, data))
    return sorted(out, key=lambda e: e[0])


class SostraInArdour(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("ardour7-lua") is None:
            raise AssertionError("ardour7-lua not found: scripts/setup.sh --tests installs Ardour")
        cls.folder = tempfile.TemporaryDirectory(prefix="sostra-ardour-")
        home = Path(cls.folder.name)
        # A user of our own: Ardour's configuration, its plug-in cache and Sostra's settings all
        # live under it.
        env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_CACHE_HOME=str(home / ".cache"))

        # Installed where a user installs plug-ins, which is where Ardour looks.
        vst3 = home / ".vst3" / "Sostra.vst3"
        shutil.copytree(VST3_BUNDLE, vst3, symlinks=True)
        shutil.copytree(LV2_BUNDLE, home / ".lv2" / "Sostra.lv2", symlinks=True)
        scripts = home / ".config" / "ardour7" / "scripts"
        scripts.mkdir(parents=True)
        shutil.copy(SCRIPTS / "event_log.lua", scripts / "sostra_test_event_log.lua")

        # Headless Ardour never scans for VST3 plug-ins; it reads what its scanner recorded.
        scanner_env = dict(env, LD_LIBRARY_PATH=str(ARDOUR_LIB))
        run([ARDOUR_LIB / "ardour-vst3-scanner", "-q", "-f", vst3], scanner_env, 120)

        session = home / "session"
        run(["ardour7-lua", SCRIPTS / "build_session.lua", session, "loop", *TRACKS], env, 120)
        # Lua cannot set the loop range: the session's one range marker becomes it.
        state = session / "loop.ardour"
        text = state.read_text()
        if text.count('flags="IsRangeMarker"') != 1:
            raise AssertionError(f"expected one range marker in {state}")
        state.write_text(text.replace('flags="IsRangeMarker"', 'flags="IsAutoLoop"'))

        log = home / "events.txt"
        run(["ardour7-lua", SCRIPTS / "play_session.lua", session, "loop", PLAY_SECONDS, log], env, 120)
        cls.logs = read_logs(log.read_text())

        # Compare what was played before the transport stopped (stopping adds Ardour's own
        # note-offs, one per plug-in): up to a quarter bar into the last pass that got that far.
        plain = cls.logs["plain out"]
        starts = [t for t, d in plain if d == "90 3c 64"]
        played = [s for s in starts if (s + BAR // 4, "90 43 64") in plain]
        cls.loop_starts = [s for s in starts if s <= played[-1]] if played else []
        cls.until = played[-1] + BAR // 4 if played else 0

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def played(self, name):
        return [e for e in self.logs[name] if e[0] < self.until]

    def test_without_sostra_ardour_restarts_the_note_at_every_loop_point(self):
        self.assertGreaterEqual(len(self.loop_starts), 3, self.logs["plain out"])
        self.assertEqual(self.loop_starts, [i * BAR for i in range(len(self.loop_starts))])
        plain = self.played("plain out")
        for start in self.loop_starts[1:]:
            # The note drawn to the clip's end stops a tick (12.5 samples) before the loop point.
            self.assertIn((start - 13, "80 3c 40"), plain)
            self.assertIn((start, "90 3c 64"), plain)
        # Every set-up was given the same stream.
        for track in TRACKS[1:]:
            self.assertEqual(self.played(f"{track} in"), plain, track)

    def test_sostra_joins_the_loop_points_and_holds_every_other_note_off(self):
        plain = self.played("plain out")
        for track, format_name in FORMATS.items():
            with self.subTest(format_name):
                out = self.played(f"{track} out")
                expected = [e for e in held(self.logs["plain out"]) if e[0] < self.until]
                self.assertEqual(out, expected)
                # The same, told plainly: one note-on of the long note, no note-off for it, and
                # the short note's note-off 30 ms after where it was drawn, in every whole pass.
                self.assertEqual([e for e in out if e[1].endswith("3c 64") or e[1].startswith("80 3c")],
                                 [(0, "90 3c 64")])
                for start in self.loop_starts[:-1]:
                    self.assertIn((start + 3 * BAR // 8 + HOLD, "80 43 40"), out)
                ons = sum(is_note_on(d) for _, d in out)
                offs = sum(is_note_off(d) for _, d in out)
                print(f"\nArdour, {len(self.loop_starts)} loop passes, {format_name}: without Sostra "
                      f"{sum(is_note_on(d) for _, d in plain)} note-ons and {sum(is_note_off(d) for _, d in plain)} "
                      f"note-offs; with Sostra {ons} note-ons and {offs} note-offs", file=sys.stderr)

    def test_switched_off_sostra_changes_nothing(self):
        for track, format_name in FORMATS.items():
            with self.subTest(format_name):
                self.assertEqual(self.played(f"{track}-off out"), self.played("plain out"))


if __name__ == "__main__":
    unittest.main()
