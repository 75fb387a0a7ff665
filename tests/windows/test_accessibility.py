"""What a screen reader is told of the Windows editor: UI Automation's whole tree of the editor and
of each dialog opened from the keyboard, read by the Windows sostra-host under Debian trixie's
Wine 10 (whose UI Automation walks the tree; bookworm's Wine 8 hangs after the root element, which
the last test checks).

SOSTRA_HOST and SOSTRA_VST3 name the Windows host and bundle; SOSTRA_TRIXIE_WINE the runner that
starts a Windows program under Wine 10 (tests/windows/trixie-wine.sh), SOSTRA_TRIXIE_ROOT its root
file system and SOSTRA_TRIXIE_BIND the folder bound into it; WINE10_PREFIX the Wine 10 prefix, made
afresh for the run. SOSTRA_WINE and WINEPREFIX are the Wine 8 stage's.
"""

import os
import re
import shutil
import subprocess
import time
import unittest
from pathlib import Path

from test_windows import found, requires
from wine_prefix import WINE, WINE_ENV, windows_path

HOST = os.environ.get("SOSTRA_HOST", "")
BUNDLE = os.environ.get("SOSTRA_VST3", "")
RUNNER = os.environ.get("SOSTRA_TRIXIE_WINE", "")
TRIXIE_ROOT = os.environ.get("SOSTRA_TRIXIE_ROOT", "")
WINE10_PREFIX = os.environ.get("WINE10_PREFIX", "")
CAN_CHROOT = os.geteuid() == 0 or shutil.which("sudo") is not None

# One element a line: its control type, name, toggle state, help text and description.
QUOTED = r'"((?:[^"\\]|\\.)*)"'
LINE = re.compile(rf'^( *)([a-z ]+|control type \d+) {QUOTED}(?: \[(on|off|mixed)\])?(?:, help {QUOTED})?(?:, description {QUOTED})?$')


def unquoted(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r"}.get(m[1], m[1]), text or "")


def parse(output):
    """[(depth, control type, name, toggle state or None, help, description)] of a printed tree."""
    elements = []
    for line in output.replace("\r", "").splitlines():
        match = LINE.match(line)
        assert match, f"not an element: {line!r}"
        indent, kind, name, toggle, help_text, description = match.groups()
        elements.append((len(indent) // 2, kind, unquoted(name), toggle, unquoted(help_text), unquoted(description)))
    return elements


CONSENT = "Send minimal, anonymous usage data"
# (depth, control type, name, help starts with, description starts with) of every element, in the
# order a screen reader walks them. The window and the editor come first, then the editor's
# controls with each dialog where it opens over them, then the texts and the resize corner.
HEADER = [
    (0, "custom", "Sostra", "", ""),
    (1, "custom", "Sostra", "", "Holds matching notes across the loop point of a looping clip."),
    (1, "button", "Open Malvex website", "Open Malvex website", ""),
    (1, "button", "Join Malvex on Discord", "Join Malvex on Discord", ""),
    (1, "button", "Contact MALVEX support", "Contact MALVEX support", ""),
    (1, "button", "Open Sostra user guide", "Open Sostra user guide", ""),
    (1, "button", "Help and privacy", "Open Sostra help and privacy settings", ""),
    (1, "button", "Enabled", "", "When on, Sostra holds each note-off for 30 ms so that a note restarted by the loop sounds on; "
                                 "when off, MIDI passes through unchanged."),
    (1, "button", "Re-arm Notes", "Release Sostra's held notes so the next loop starts them again.", ""),
]
FOOTER = [
    (1, "text", "MALVEX", "", ""),
    (1, "text", "Sostra", "", ""),
    (1, "text", "Hold notes across the loop point.\nDraw notes to the end of a looping clip.\n"
                "Sostra keeps matching notes alive as the loop restarts.", "", ""),
    (1, "text", "Preset change missed a note?", "", ""),
    (1, "text", "Use Re-arm Notes on the next loop.", "", ""),
    (1, "custom", "Window size", "", "Drag to scale the window, double-click for the designed size. From the keyboard: "
                                     "Ctrl+plus and Ctrl+minus, Ctrl+0 for the designed size."),
]
WELCOME = [
    (1, "window", "Welcome to Sostra", "", "Sostra holds matching MIDI notes across loop restarts."),
    (2, "check box", "Help improve Sostra", CONSENT, ""),
    (2, "hyperlink", "Terms & Privacy", "http", ""),
    (2, "button", "Continue", "", ""),
]
HELP = [
    (1, "window", "Help & Privacy", "", "Privacy. " + CONSENT),
    (2, "button", "Close help and privacy", "", ""),
    # The scrolling body and what it holds; they carry no name of their own.
    (2, "custom", "", "", ""),
    (2, "custom", "", "", ""),
    (2, "check box", "Help improve Sostra", CONSENT, ""),
    (2, "hyperlink", "Terms & Privacy", "http", ""),
    (2, "hyperlink", "View notices", "http", ""),
    (2, "scroll bar", "", "", ""),
]
SUPPORT = [
    (1, "window", "Contact support", "", "Product, version, operating system, and plugin format are included. "
                                         "Project JSON is sent only when selected."),
    (2, "edit", "Reply email", "", ""),
    # The reply field's placeholder, drawn by a child of its own.
    (2, "custom", "", "", ""),
    (2, "edit", "What happened?", "", "Describe what happened and what you expected."),
    (2, "check box", "Include current plugin state as project JSON", "Optional. Includes a restorable JSON snapshot", ""),
    (2, "button", "Cancel", "", ""),
    (2, "button", "Send to MALVEX", "", ""),
]

# The keys that open each view on a fresh profile, in the order the views are read: the welcome
# greets the first editor and holds the focus on its box (Tab, Tab: "Continue"); later editors
# open without it, and focusing the window focuses its first control, the website link (Tab:
# the community link, the envelope, the guide, "?").
VIEWS = [
    ("welcome", [], HEADER + WELCOME + FOOTER),
    ("editor after the welcome's Continue", ["tab", "tab", "space"], HEADER + FOOTER),
    ("help and privacy", ["tab", "tab", "tab", "tab", "space"], HEADER + HELP + FOOTER),
    ("contact form", ["tab", "tab", "space"], HEADER + SUPPORT + FOOTER),
]


def run_wine10(*args, timeout=300):
    env = dict(os.environ, WINEPREFIX=WINE10_PREFIX)
    return subprocess.run([RUNNER, *map(str, args)], capture_output=True, text=True, timeout=timeout, env=env)


@requires(found(HOST) and found(BUNDLE) and found(RUNNER) and found(Path(TRIXIE_ROOT, ".sostra-ready")) and WINE10_PREFIX and CAN_CHROOT,
          "needs the Windows host and bundle (SOSTRA_HOST, SOSTRA_VST3), the trixie root file system with Wine 10 "
          "(SOSTRA_TRIXIE_ROOT, made by scripts/setup-windows.sh), its runner (SOSTRA_TRIXIE_WINE) and root or sudo")
class UiAutomationUnderWine10(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A fresh profile: the welcome is due, and each view after it follows from the one before.
        shutil.rmtree(WINE10_PREFIX, ignore_errors=True)
        cls.views, cls.seconds = {}, {}
        for name, keys, _ in VIEWS:
            args = [HOST, "accessibility-tree", windows_path(BUNDLE), "--timeout-ms", 60000]
            if keys:
                args += ["--press", ",".join(keys)]
            started = time.monotonic()
            cls.views[name] = run_wine10(*args)
            cls.seconds[name] = time.monotonic() - started

    def test_reads_every_control_of_the_editor_and_of_each_dialog_opened_from_the_keyboard(self):
        for name, _, expected in VIEWS:
            with self.subTest(view=name):
                result = self.views[name]
                self.assertEqual(result.returncode, 0, f"{result.stdout[-2000:]}\n{result.stderr[-2000:]}")
                read = parse(result.stdout)
                self.assertEqual([element[:3] for element in read], [element[:3] for element in expected])
                for element, (depth, kind, label, help_start, description_start) in zip(read, expected):
                    _, _, _, _, help_text, description = element
                    self.assertTrue(help_text.startswith(help_start) and (help_start or not help_text),
                                    f"{kind} {label!r}: help {help_text!r}")
                    self.assertTrue(description.startswith(description_start) and (description_start or not description),
                                    f"{kind} {label!r}: description {description!r}")

    def test_the_reading_takes_seconds(self):
        # Wine 10 answers at once; a reading near the time limit would be a hang that recovered.
        for name, seconds in self.seconds.items():
            with self.subTest(view=name):
                self.assertLess(seconds, 30)

    def test_wine_10_gives_no_toggle_state(self):
        # Wine 10's UI Automation core answers none of the patterns' properties (it has "no type
        # info" for Toggle.ToggleState and does not ask the provider), so no client under Wine
        # reads whether the switch or a box is on. The provider's Toggle pattern is read directly
        # under Wine by the kit's tests instead. When Wine learns the property, this fails: then
        # the expected states belong in the tree above.
        for name, _, _ in VIEWS:
            with self.subTest(view=name):
                self.assertEqual([e for e in parse(self.views[name].stdout) if e[3] is not None], [])


@requires(shutil.which(WINE) and found(HOST) and found(BUNDLE), "needs wine and the Windows host and bundle (SOSTRA_HOST, SOSTRA_VST3)")
class UiAutomationUnderWine8(unittest.TestCase):
    def test_reads_the_root_then_reports_wine_8s_hang_at_its_time_limit(self):
        # Wine 8's UI Automation hangs on the first step into the tree (its provider thread and
        # the window's thread wait for each other): the host prints the root it read and ends at
        # its time limit, saying so, instead of hanging with Wine.
        result = subprocess.run([WINE, str(HOST), "accessibility-tree", windows_path(BUNDLE), "--timeout-ms", "5000"],
                                capture_output=True, text=True, timeout=600, env=WINE_ENV)
        self.assertEqual(result.returncode, 1, result.stdout[-2000:])
        self.assertEqual(parse(result.stdout)[:1], [(0, "custom", "Sostra", None, "", "")])
        self.assertIn("UI Automation did not answer within 5000 ms", result.stderr)


if __name__ == "__main__":
    unittest.main()
