#!/usr/bin/env python3
"""Fails when a relative link or picture of the project's Markdown pages leads nowhere: a file
that is not there, or a #section that the page it names has no heading for.

  scripts/check-links.py [PAGE.md...]    (the README, docs/*.md and every folder's README.md by default)
"""

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# [text](target) and ![alt](target); a target ends at the first space or closing parenthesis.
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^\s*```")


def without_code(text, inline=True):
    """The page with its fenced blocks blanked, and its inline code too unless `inline` is false:
    nothing in them is a link or a heading."""
    lines, fenced = [], False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            lines.append("")
            continue
        lines.append("" if fenced else re.sub(r"`[^`]*`", "", line) if inline else line)
    return lines


def anchors(page):
    """The section names a heading of the page gives, as GitHub makes them."""
    seen, names = {}, set()
    for line in without_code(page.read_text(encoding="utf-8"), inline=False):
        match = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not match:
            continue
        slug = re.sub(r"[^\w\- ]", "", match.group(1).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        names.add(slug if count == 0 else f"{slug}-{count}")
    return names


def main(pages):
    if not pages:
        listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "*.md"],
                                cwd=ROOT, capture_output=True, text=True, check=True).stdout.split()
        pages = [ROOT / p for p in listed if p == "README.md" or p.startswith("docs/") or p.endswith("/README.md")]
    broken, checked = [], 0
    for page in map(Path, pages):
        page = page.resolve()
        for number, line in enumerate(without_code(page.read_text(encoding="utf-8")), 1):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue
                checked += 1
                path, _, section = target.partition("#")
                destination = (page.parent / path).resolve() if path else page
                where = f"{page.relative_to(ROOT)}:{number}: {target}"
                if not destination.exists():
                    broken.append(f"{where}: no such file")
                elif section and destination.suffix == ".md" and section not in anchors(destination):
                    broken.append(f"{where}: {destination.relative_to(ROOT)} has no section '{section}'")
    for line in broken:
        print(f"[links] {line}", file=sys.stderr)
    if broken:
        return 1
    print(f"[links] {checked} relative links in {len(pages)} pages lead somewhere")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
