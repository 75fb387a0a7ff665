#!/usr/bin/env bash
# Fails when any of the product's or the tests' C++ files differs from what clang-format makes of
# it with the house style in .clang-format; with --fix, reformats them instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -E '^(plugin|editor|kit|help|tools|tests|bench)/')

if [ "${1:-}" = "--fix" ]; then
    clang-format -i --style=file "${files[@]}"
    exit 0
fi

if ! clang-format --dry-run --Werror --style=file "${files[@]}" 2> "${TMPDIR:-/tmp}/sostra-format.log"; then
    grep -E '^[^ ].*: (error|warning):' "${TMPDIR:-/tmp}/sostra-format.log" | cut -d: -f1 | sort -u | sed 's/^/[format] not in the house style: /' >&2
    echo "[format] run scripts/check-format.sh --fix to reformat" >&2
    exit 1
fi
echo "[format] ${#files[@]} files in the house style"
