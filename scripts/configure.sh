#!/usr/bin/env bash
# Configures build/<preset> from a preset of CMakePresets.json: scripts/configure.sh <preset> [cmake args...]
# (release, tests, asan, fuzz, tsan, windows, windows-release; `cmake --list-presets` lists them). CMake runs every
# time, so the preset's settings and any arguments given now take effect in a folder configured
# before; with nothing changed it is done in seconds and rebuilds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: scripts/configure.sh <preset> [cmake args...]" >&2; exit 2; }
preset="$1"; shift
cd "$root"
cmake --preset "$preset" "$@"
