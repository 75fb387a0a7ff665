#!/usr/bin/env bash
# Configures a build folder if it is not configured yet: scripts/configure.sh <folder> [cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$1"; shift
export CC="${CC:-clang}" CXX="${CXX:-clang++}"   # juceaide takes its compiler from these
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja "$@"
fi
