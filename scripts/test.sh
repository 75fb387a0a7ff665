#!/usr/bin/env bash
# Builds and runs every test: the optimised build (tests, host tests through the real bundle and a
# short benchmark run), then the same tests built with AddressSanitizer and UBSan.
# Set SOSTRA_SKIP_SANITIZERS=1 to run the first part only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/setup.sh"

run_suite() {
    local build="$1"; shift
    "$root/scripts/configure.sh" "$build" "$@"
    cmake --build "$build"
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
}

# The plug-in under test talks to services on 127.0.0.1 only, never to the maker's servers:
# tests that need the services start a loopback server on that port; otherwise nothing listens
# there and every request is refused at once.
loopback=(-DSOSTRA_SERVICES_BASE_URL=http://127.0.0.1:47193)

echo "[test] optimised build"
run_suite "$root/build/main" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${loopback[@]}"

if [ "${SOSTRA_SKIP_SANITIZERS:-0}" != 1 ]; then
    echo "[test] AddressSanitizer + UndefinedBehaviorSanitizer build"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/support/ubsan.supp"
    export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp:print_suppressions=0"
    run_suite "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DSOSTRA_SANITIZE=ON -DSOSTRA_BUILD_BENCHMARKS=OFF "${loopback[@]}"
fi
echo "[test] all tests passed"
