#!/usr/bin/env bash
# A test program that cannot make its temporary home must stop before any test runs, rather than
# carry on in the developer's real home. /tmp is made read-only in a mount namespace of this
# test's own, and a scratch folder stands in for the real home: it must stay empty.
# Usage: no-temporary-home.sh <test program>
set -euo pipefail
program=$1

namespace=(unshare --mount)
if ! "${namespace[@]}" true 2>/dev/null; then
    namespace=(unshare --mount --map-root-user)
    if ! "${namespace[@]}" true 2>/dev/null; then
        echo "skipped: no mount namespace can be made here"
        exit 77
    fi
fi

home=$(mktemp -d "$PWD/real-home-XXXXXX")
trap 'rm -rf "$home"' EXIT

# /tmp is bound read-only onto itself rather than covered, so that a build or source folder under
# /tmp (the program, the sanitizers' suppression files) stays readable while nothing can be made.
status=0
output=$(HOME="$home" XDG_CONFIG_HOME="$home/.config" "${namespace[@]}" \
    sh -c 'mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp && exec "$0" --gtest_filter="*"' "$program" 2>&1) || status=$?

fail() { echo "FAILED: $1"; echo "$output" | tail -n 20; exit 1; }
[ "$status" -ne 0 ] || fail "the program ran with no temporary home and exited 0"
grep -q "cannot make a temporary home folder" <<<"$output" || fail "the program did not say why it stopped"
! grep -q "^\[ RUN      \]" <<<"$output" || fail "tests ran although no temporary home could be made"
[ -z "$(ls -A "$home")" ] || fail "the stand-in for the real home was written to: $(find "$home" | head -n 5)"
echo "stopped before any test (exit $status), the home untouched"
