#!/usr/bin/env bash
# Steinberg's VST3 validator on one built VST3 bundle, with its extensive tests, in a home of its
# own: every instance it makes writes the plug-in's settings there, never into the user's.
# Passes only when the validator ends well and reports tests run and none failed.
#
# Usage: vst3-validator.sh <validator> <bundle> [<emulator>...]
#   <emulator> runs a Windows validator under Wine, which is given the bundle as a path of Wine's
#   drive Z: (the machine's root); there the plug-in's settings are the Wine prefix's.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: vst3-validator.sh <validator> <bundle> [<emulator>...]" >&2; exit 2; }
validator="$1"
bundle="$2"
shift 2
[ -d "$bundle" ] || { echo "FAILED: no bundle at $bundle" >&2; exit 1; }

home=$(mktemp -d "${TMPDIR:-/tmp}/sostra-validator-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
log="$home/validator.log"

module="$bundle"
[ $# -eq 0 ] || module="Z:$(cd "$bundle" && pwd | tr / '\\')"
status=0
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$@" "$validator" -e "$module" > "$log" 2>&1 || status=$?
cat "$log"

# The validator's summary line: "Result: <n> tests passed, <m> tests failed".
summary=$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -n 1 || true)
[ -n "$summary" ] || { echo "FAILED: the validator gave no result (exit status $status)" >&2; exit 1; }
if [ "$status" -ne 0 ] || ! grep -qE '^Result: [1-9][0-9]* tests passed, 0 tests failed' <<< "$summary"; then
    echo "FAILED: $summary (exit status $status)" >&2
    exit 1
fi
echo "PASSED: $summary"
