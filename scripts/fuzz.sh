#!/usr/bin/env bash
# Runs the libFuzzer targets: scripts/fuzz.sh [seconds per target] [target...]
# Targets: state_blob midi_stream settings_file update_feed support_answer (all by default).
# They run in build/fuzz, an optimised build (-O2) with AddressSanitizer, UBSan and libFuzzer's
# coverage, made for long runs; SOSTRA_FUZZ_BUILD=asan runs them in the sanitizer test build
# instead (Debug, slower, already built by scripts/test.sh).
# Each starts from its seed corpus in tests/fuzz/corpus, copied to a scratch folder so the
# committed corpus is never grown; inputs that crash are kept in <build>/fuzz-findings/.
# Prints the executions each target reached, and fails if any target found a fault.
# SOSTRA_FUZZ_PARALLEL=1 runs the targets at once rather than one after another.
# SOSTRA_FUZZ_RUNS=N ends each target after N executions instead (the seconds are then ignored).
# SOSTRA_FUZZ_CORPUS=DIR keeps each target's corpus in DIR/<target> (started from the seeds when
# missing) so that a later run goes on from where this one ended, and adds each run's executions
# to DIR/<target>.executions, the target's running total.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-600}"
[ $# -eq 0 ] || shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(state_blob midi_stream settings_file update_feed support_answer)

case "$seconds" in
    ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [seconds per target] [target...]" >&2; exit 2 ;;
esac

runs="${SOSTRA_FUZZ_RUNS:-}"
case "$runs" in
    '') limit="-max_total_time=$seconds"; extent="${seconds} s" ;;
    *[!0-9]*) echo "SOSTRA_FUZZ_RUNS is a number of executions" >&2; exit 2 ;;
    *) limit="-runs=$runs"; extent="$runs executions" ;;
esac

preset="${SOSTRA_FUZZ_BUILD:-fuzz}"
case "$preset" in
    fuzz|asan) build="$root/build/$preset" ;;
    *) echo "SOSTRA_FUZZ_BUILD is fuzz or asan" >&2; exit 2 ;;
esac

# Arguments of one target's runs: a MIDI input is a whole stream of blocks (a hundred or so in
# 2 KiB), so it may be long from the start rather than grow there slowly. A state blob may be long enough to nest deeper
# than any stack holds (its seed nested-too-deep.bin does), as a damaged project file can.
target_options() {
    case "$1" in
        midi_stream) echo "-max_len=2048 -len_control=0" ;;
        state_blob) echo "-max_len=1048576" ;;
        *) echo "" ;;
    esac
}

"$root/scripts/setup.sh"
"$root/scripts/configure.sh" "$preset"
cmake --build "$build" --target "${targets[@]/#/sostra_fuzz_}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/support/ubsan.supp}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/support/lsan.supp:print_suppressions=0}"

# The targets' scratch homes on a memory file system where there is one: the settings target
# syncs a file to its disk for every input.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sostra-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
kept="${SOSTRA_FUZZ_CORPUS:-}"
if [ -n "$kept" ]; then
    mkdir -p "$kept"
    kept=$(cd "$kept" && pwd)
fi
findings="$build/fuzz-findings"
mkdir -p "$findings"

# run_target TARGET: one target's run, its exit status in $scratch/TARGET.status.
run_target() {
    local target=$1 corpus="$scratch/$1" log="$build/fuzz-$1.log" status=0
    [ -z "$kept" ] || corpus="$kept/$target"
    if [ ! -d "$corpus" ]; then
        mkdir -p "$corpus"
        cp "$root/tests/fuzz/corpus/$target/"* "$corpus/"
    fi
    echo "[fuzz] $target for $extent (log: $log)"
    # shellcheck disable=SC2046  # the options are separate words
    (cd "$findings" && "$build/tests/fuzz/sostra_fuzz_$target" "$corpus" $(target_options "$target") \
        "$limit" -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" >"$log" 2>&1) || status=$?
    echo "$status" > "$scratch/$target.status"
}

# SOSTRA_FUZZ_PARALLEL=1 runs every target at once (each then shares the cores).
if [ "${SOSTRA_FUZZ_PARALLEL:-0}" = 1 ]; then
    for target in "${targets[@]}"; do run_target "$target" & done
    wait
else
    for target in "${targets[@]}"; do run_target "$target"; done
fi

failed=()
summary=()
for target in "${targets[@]}"; do
    log="$build/fuzz-$target.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    line=$(printf '%-16s %12s executions' "$target" "${runs:-?}")
    if [ -n "$kept" ] && [ -n "$runs" ]; then
        total=$(( $(cat "$kept/$target.executions" 2>/dev/null || echo 0) + runs ))
        echo "$total" > "$kept/$target.executions"
        line="$line, $total in all from $kept/$target"
    fi
    summary+=("$line")
    status=$(cat "$scratch/$target.status")

    if [ "$status" -ne 0 ]; then
        failed+=("$target")
        echo "[fuzz] $target failed (exit $status); the end of its log:" >&2
        tail -n 40 "$log" >&2
    fi
done

printf '[fuzz] %s\n' "${summary[@]}"

if [ ${#failed[@]} -gt 0 ]; then
    echo "[fuzz] faults found by: ${failed[*]}; the inputs are in $findings" >&2
    exit 1
fi
