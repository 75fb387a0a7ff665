"""The command lines of the tools and scripts a developer runs: usage errors exit with 2 and say
so on standard error, help and versions go to standard output, and nothing is made before the
whole command line has been read.

SOSTRA_HOST names sostra-host, SOSTRA_PICTURES sostra-pictures; SOSTRA_VERSION is the build's.
"""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

HOST = os.environ.get("SOSTRA_HOST", "")
PICTURES = os.environ.get("SOSTRA_PICTURES", "")
VERSION = os.environ.get("SOSTRA_VERSION", "")
SETUP = Path(__file__).resolve().parents[2] / "scripts" / "setup.sh"


@unittest.skipUnless(HOST and PICTURES and VERSION, "SOSTRA_HOST, SOSTRA_PICTURES and SOSTRA_VERSION must be set")
class CommandLines(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix="sostra-command-lines-")
        self.dir = Path(self.home.name)
        self.env = dict(os.environ, HOME=str(self.dir / "home"), XDG_CONFIG_HOME=str(self.dir / "home" / ".config"))

    def tearDown(self):
        self.home.cleanup()

    def run_in_scratch(self, *command):
        return subprocess.run([str(c) for c in command], capture_output=True, text=True, timeout=120,
                              cwd=self.dir, env=self.env)

    def test_usage_errors_exit_with_2_on_standard_error_and_make_nothing(self):
        cases = [
            # (name, command, what standard error must say)
            ("host without a command", [HOST], "Usage:"),
            ("host with an unknown command", [HOST, "play", "x.vst3"], "unknown command 'play'"),
            ("host with a misspelt option", [HOST, "render", "x.vst3", "--lops", 2], "--lops"),
            ("host render with neither clip nor events", [HOST, "render", "x.vst3"], "--clip or --events"),
            ("host reading the accessibility tree with too short a limit", [HOST, "accessibility-tree", "x.vst3", "--timeout-ms", 10], "--timeout-ms"),
            ("pictures without a folder", [PICTURES], "folder is required"),
            ("pictures with a scale that is no number", [PICTURES, "out", "--scale", "abc"], "--scale"),
            ("pictures with a scale beyond the editor's", [PICTURES, "out", "--scale", "3"], "--scale"),
            ("pictures with an unknown option", [PICTURES, "out", "--sclae", "1"], "--sclae"),
            ("set-up with a flag it does not know", ["bash", SETUP, "--test"], "unknown argument --test"),
            ("set-up with two flags", ["bash", SETUP, "--tests", "--windows"], "usage:"),
        ]
        for name, command, says in cases:
            with self.subTest(name):
                result = self.run_in_scratch(*command)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(says, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(sorted(p.name for p in self.dir.iterdir() if p.name != "home"), [],
                                 "a refused command line made something")

    def test_help_and_version_go_to_standard_output_and_make_nothing(self):
        cases = [
            ([HOST, "--version"], f"sostra-host {VERSION}\n"),
            ([PICTURES, "--version"], f"sostra-pictures {VERSION}\n"),
            ([HOST, "--help"], None),
            ([PICTURES, "--help"], None),
        ]
        for command, exactly in cases:
            with self.subTest(" ".join(map(str, command[1:])), tool=Path(command[0]).name):
                result = self.run_in_scratch(*command)
                self.assertEqual(result.returncode, 0, result.stderr)
                if exactly is None:
                    self.assertIn("Usage:", result.stdout)
                else:
                    self.assertEqual(result.stdout, exactly)
                self.assertFalse((self.dir / "--help").exists(), "--help was taken for a folder")
                self.assertFalse((self.dir / "--version").exists(), "--version was taken for a folder")


if __name__ == "__main__":
    unittest.main()
