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

# Product and test code in the house style, before anything is built.
"$root/scripts/check-format.sh"

# Each build folder is build/<preset>, configured from CMakePresets.json. The plug-in under test
# talks to services on 127.0.0.1 only, never to the maker's servers (the presets' loopback
# address): tests that need the services start a loopback server on that port; otherwise nothing
# listens there and every request is refused at once.
run_suite() {
    local preset="$1"
    "$root/scripts/configure.sh" "$preset"
    cmake --build "$root/build/$preset"
    ctest --test-dir "$root/build/$preset" --output-on-failure -j "$jobs"
}

stage "optimised build"
run_suite main

if [ "${SOSTRA_SKIP_WINDOWS:-0}" != 1 ]; then
    stage "Windows x64 build, its tests under Wine"
    "$root/scripts/test-windows.sh"
fi

if [ "${SOSTRA_SKIP_SANITIZERS:-0}" != 1 ]; then
    stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
    # LeakSanitizer's tracer (clang 14) crashes on the dynamic TLS of the libraries a host loads
    # ("Tracer caught signal 11" at a DTLS entry), deterministically for some LV2 renders: it
    # is told not to track dynamic TLS, which it scans wrongly on this glibc.
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/support/ubsan.supp"
    export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp:print_suppressions=0"
    run_suite asan

    stage "fuzzing in the sanitizer build, ${SOSTRA_FUZZ_SECONDS:-30} s per target"
    SOSTRA_FUZZ_BUILD=asan "$root/scripts/fuzz.sh" "${SOSTRA_FUZZ_SECONDS:-30}"

    # The processor's and the kit's threads under ThreadSanitizer. Only their test programs (and the
    # settings writer the kit's tests start) are built, and only their tests run, picked by label.
    stage "ThreadSanitizer build"
    tsan="$root/build/tsan"
    tsan_programs=(sostra_plugin_tests sostra_kit_tests sostra_settings_writer)
    "$root/scripts/configure.sh" tsan
    cmake --build "$tsan" --target "${tsan_programs[@]}"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/support/tsan.supp" \
        ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L '^(plugin|kit)$' --no-tests=error
fi
stage "all tests passed"
