#!/bin/sh
# Runs a Windows program of the build under Wine: run-under-wine.sh <wine> <program> [args...].
# Wine now and then fails to start a program at all: it exits at once, non-zero, with nothing
# printed (as when the program starts just as the prefix's wine server is shutting down). Such a
# start is tried once more. A program that ran, whatever its result, is never run a second time.
wine="$1"; shift
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
    started=$(date +%s)
    "$wine" "$@" >"$out" 2>"$err"
    status=$?
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ $(($(date +%s) - started)) -gt 1 ] || [ "$attempt" -eq 2 ]; then
        break
    fi
    echo "run-under-wine: wine exited at once with $status and printed nothing; starting $1 again" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
