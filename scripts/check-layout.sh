#!/usr/bin/env bash
# Fails when code reaches across the project's layout:
#   - the kit (kit/) names nothing of the product: its quoted includes are its own headers, and no
#     product setting (SOSTRA_*, JucePlugin_*) appears in it;
#   - the tools (tools/) and the benchmarks (bench/) include nothing from the tests' folder: what
#     they share with the tests is the development support (tools/devsupport);
#   - the product's own code names its headers without a folder ("TavreloProcessor.h"): each of
#     plugin/, editor/, help/ and kit/ is an include folder of its own, not the repository root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
failed=0

complain() { printf '[layout] %s\n' "$*" >&2; failed=1; }

while IFS= read -r file; do
    while IFS= read -r header; do
        [ -f "kit/$header" ] || complain "$file includes \"$header\", which is not the kit's own"
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file")

    if grep -nE '\b(SOSTRA_[A-Z0-9_]+|JucePlugin_[A-Za-z0-9_]+)\b' "$file" > /dev/null; then
        complain "$file uses a product setting: $(grep -oE '\b(SOSTRA_[A-Z0-9_]+|JucePlugin_[A-Za-z0-9_]+)\b' "$file" | sort -u | tr '\n' ' ')"
    fi
done < <(git ls-files --cached --others --exclude-standard 'kit/*.cpp' 'kit/*.h')

while IFS= read -r file; do
    if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(\.\./)*tests/' "$file" > /dev/null; then
        complain "$file includes a file from tests/"
    fi
done < <(git ls-files --cached --others --exclude-standard 'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'bench/*.h')

while IFS= read -r file; do
    if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(plugin|editor|help|kit)/' "$file" > /dev/null; then
        complain "$file names a product header by its folder: $(grep -oE '"(plugin|editor|help|kit)/[^"]+"' "$file" | head -n 1)"
    fi
done < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')

[ "$failed" = 0 ] || exit 1
echo "[layout] the kit names nothing of the product; no tool or benchmark reaches into the tests; product headers are named by themselves"
