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
# SOSTRA_FUZZ_WORKERS=N runs N processes of each target on its one corpus (each picks up what the
# others find); the executions printed are all of theirs added up, each process running as long
# (or as many executions) as one alone would.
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
# than any stack holds (its seed nested-too-deep.bin does), as a damaged project file can. A
# state is restored on the host's message thread, where a slow one freezes the host: an input
# that takes seconds is a fault (its seed wide-root.bin, 40,000 attributes on one element, once took seconds); 30 s for the others.
target_options() {
    case "$1" in
        midi_stream) echo "-max_len=2048 -len_control=0 -timeout=30" ;;
        state_blob) echo "-max_len=1048576 -timeout=$state_timeout" ;;
        *) echo "-timeout=30" ;;
    esac
}
# Also what the seed replay in ctest (fuzz.state_blob.seeds) gives it: see tests/fuzz/CMakeLists.txt.
state_timeout=5

"$root/scripts/setup.sh"
"$root/scripts/configure.sh" "$preset"
cmake --build "$build" --target "${targets[@]/#/sostra_fuzz_}"

# The sanitizers' options are the build's test preset's (what is set already stays).
environment=$(python3 "$root/scripts/lib/preset-environment.py" "$preset")
eval "$environment"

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

workers="${SOSTRA_FUZZ_WORKERS:-1}"
case "$workers" in
    ''|*[!0-9]*|0) echo "SOSTRA_FUZZ_WORKERS is a number of processes per target" >&2; exit 2 ;;
esac

# logs_of TARGET: the log of each of the target's processes.
logs_of() {
    if [ "$workers" = 1 ]; then
        echo "$build/fuzz-$1.log"
    else
        seq 1 "$workers" | sed "s|^|$build/fuzz-$1.worker-|; s|\$|.log|"
    fi
}

# run_target TARGET: one target's run, its exit status in $scratch/TARGET.status (the first
# failing process's).
run_target() {
    local target=$1 corpus="$scratch/$1" status=0 log pids=() pid ran
    [ -z "$kept" ] || corpus="$kept/$target"
    if [ ! -d "$corpus" ]; then
        mkdir -p "$corpus"
        cp "$root/tests/fuzz/corpus/$target/"* "$corpus/"
    fi
    for log in $(logs_of "$target"); do
        echo "[fuzz] $target for $extent (log: $log)"
        # shellcheck disable=SC2046  # the options are separate words
        (cd "$findings" && exec "$build/tests/fuzz/sostra_fuzz_$target" "$corpus" $(target_options "$target") \
            "$limit" -print_final_stats=1 \
            -artifact_prefix="$findings/$target-" >"$log" 2>&1) &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        ran=0
        wait "$pid" || ran=$?
        [ "$status" -ne 0 ] || status=$ran
    done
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
    runs=0
    for log in $(logs_of "$target"); do
        ran=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        [ -n "$ran" ] || { runs=""; break; }
        runs=$((runs + ran))
    done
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
        echo "[fuzz] $target failed (exit $status); the end of its logs:" >&2
        for log in $(logs_of "$target"); do tail -n 40 "$log" >&2; done
    fi
done

printf '[fuzz] %s\n' "${summary[@]}"

if [ ${#failed[@]} -gt 0 ]; then
    echo "[fuzz] faults found by: ${failed[*]}; the inputs are in $findings" >&2
    exit 1
fi
