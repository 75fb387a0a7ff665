#!/usr/bin/env python3
"""Prints, as shell `export` lines, the environment a test preset of CMakePresets.json sets
(its own and what it inherits, ${sourceDir} filled in), leaving out any variable already set:
scripts that run a build's programs outside ctest use the same settings as its test runs.

usage: preset-environment.py <test preset>"""
import json
import os
import shlex
import sys

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(os.path.join(root, "CMakePresets.json"), encoding="utf-8") as f:
        presets = {p["name"]: p for p in json.load(f).get("testPresets", [])}

    environment: dict = {}
    # Iterative walk; a preset's own values win over those it inherits, earlier parents over later.
    pending, seen = [sys.argv[1]], set()
    order = []
    while pending:
        name = pending.pop(0)
        if name in seen:
            continue
        if name not in presets:
            print(f"preset-environment: no test preset named {name}", file=sys.stderr)
            return 2
        seen.add(name)
        order.append(presets[name])
        inherits = presets[name].get("inherits", [])
        pending.extend([inherits] if isinstance(inherits, str) else inherits)
    for preset in reversed(order):
        environment.update(preset.get("environment", {}))

    for key, value in environment.items():
        if key not in os.environ:
            print(f"export {key}={shlex.quote(value.replace('${sourceDir}', root))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
