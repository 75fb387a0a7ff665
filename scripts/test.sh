#!/usr/bin/env bash
# Builds and runs every test: the optimised build (tests, host tests through the real bundle and a
# short benchmark run), then the same tests built with AddressSanitizer and UBSan, a short run of
# every fuzz target (SOSTRA_FUZZ_SECONDS each, 30 by default; scripts/fuzz.sh runs them longer, in
# an optimised build), and the processor's and the kit's tests built with ThreadSanitizer. After
# the optimised build, the Windows x64 cross build and its tests under Wine (scripts/test-windows.sh).
# Set SOSTRA_SKIP_SANITIZERS=1 to skip the sanitizer builds, SOSTRA_SKIP_WINDOWS=1 the Windows stage.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

# Each stage is announced with the time the run has taken so far (CI gives the whole run a bound).
stage() { printf '[test] %s (%dm%02ds into the run)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }

"$root/scripts/setup.sh" --tests

# shellcheck source=scripts/lib/loopback-servers.sh
. "$root/scripts/lib/loopback-servers.sh"

# Product and test code in the house style and in its place, and the pages' links leading
# somewhere, before anything is built.
"$root/scripts/check-format.sh"
"$root/scripts/check-layout.sh"
"$root/scripts/check-links.py"

# Each build folder is build/<preset>, configured from CMakePresets.json. The plug-in under test
# talks to services on 127.0.0.1 only, never to the maker's servers (the presets' loopback
# address), on a port this run chooses and hands to every program of it (SOSTRA_SERVICES_PORT,
# which a test build reads), so that two runs on one machine never meet: tests that need the
# services start a loopback server there; otherwise nothing listens there and every request is
# refused at once. Each run's settings (the sanitizers' options among them) are its test preset's.
SOSTRA_SERVICES_PORT=$(python3 "$root/tools/devsupport/services_port.py")
export SOSTRA_SERVICES_PORT
echo "[test] the loopback services of this run are on 127.0.0.1:$SOSTRA_SERVICES_PORT"

run_suite() {
    local preset="$1"
    "$root/scripts/configure.sh" "$preset"
    cmake --build "$root/build/$preset"
    (cd "$root" && ctest --preset "$preset" -j "$jobs")
    no_servers_left "$preset tests"
}

stage "optimised build"
run_suite tests

if [ "${SOSTRA_SKIP_WINDOWS:-0}" != 1 ]; then
    stage "Windows x64 build, its tests under Wine"
    "$root/scripts/test-windows.sh"
fi

if [ "${SOSTRA_SKIP_SANITIZERS:-0}" != 1 ]; then
    stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
    run_suite asan

    stage "fuzzing in the sanitizer build, ${SOSTRA_FUZZ_SECONDS:-30} s per target"
    SOSTRA_FUZZ_BUILD=asan "$root/scripts/fuzz.sh" "${SOSTRA_FUZZ_SECONDS:-30}"

    # The engine's, the processor's and the kit's tests under ThreadSanitizer. Only their test
    # programs (and the settings writer the kit's tests start) are built, and only their tests run,
    # picked by label (the tsan test preset).
    stage "ThreadSanitizer build"
    tsan_programs=(sostra_engine_tests sostra_plugin_tests sostra_kit_tests sostra_settings_writer)
    "$root/scripts/configure.sh" tsan
    cmake --build "$root/build/tsan" --target "${tsan_programs[@]}"
    (cd "$root" && ctest --preset tsan -j "$jobs")
    no_servers_left "tsan tests"
fi
stage "all tests passed"
