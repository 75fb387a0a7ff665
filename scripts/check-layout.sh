#!/usr/bin/env bash
# Fails when code reaches across the project's layout:
#   - the kit (kit/) names nothing of the product: its quoted includes are its own headers, and no
#     product setting (SOSTRA_*, JucePlugin_*) appears in it.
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

[ "$failed" = 0 ] || exit 1
echo "[layout] the kit names nothing of the product"
