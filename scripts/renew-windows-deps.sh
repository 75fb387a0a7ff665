#!/usr/bin/env bash
# Renews the pins of what the Windows build fetches from Debian (scripts/windows-deps.sha256):
# for each pinned package, finds the newest version that the suite its pin follows carries now,
# fetches it through the same private apt configuration as scripts/setup-windows.sh, and rewrites
# the pin file with the new versions and the sha256 of every file fetched. Then says what changed.
# A newer version that cannot be fetched whole (an archive part-way through an upload) is passed
# over for the next one, down to the pinned version.
#   scripts/renew-windows-deps.sh [--dry-run]
# --dry-run only says what would change. After a renewal, scripts/setup-windows.sh builds with the
# new pins (its markers notice the change); run the test command before committing them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pins="$root/scripts/windows-deps.sha256"
dry_run=0
case "${1:-}" in
    '') ;;
    --dry-run) dry_run=1 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: scripts/renew-windows-deps.sh [--dry-run]" >&2; exit 2 ;;
esac

log() { printf '[renew] %s\n' "$*"; }
die() { printf '[renew] error: %s\n' "$*" >&2; exit 1; }

# shellcheck source=scripts/lib/apt-archive.sh
. "$root/scripts/lib/apt-archive.sh"
# shellcheck source=scripts/lib/windows-deps-apt.sh
. "$root/scripts/lib/windows-deps-apt.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
aptopts=()
windows_deps_apt "$work/apt" || die "cannot set up apt"
log "reading the archive's indexes"
apt-get "${aptopts[@]}" update >"$work/update.log" 2>&1 || { tail -n 20 "$work/update.log" >&2; die "apt-get update failed"; }

# The pins: "#fetch <deb|source> <package>=<version> <suite>".
mapfile -t entries < <(awk '$1 == "#fetch" { print $2, $3, $4 }' "$pins")
[ ${#entries[@]} -gt 0 ] || die "$pins pins nothing"

# versions KIND PACKAGE SUITE: the versions the suite carries, newest first.
versions() {
    local kind=$1 package=$2 suite=$3 type=Packages
    [ "$kind" = source ] && type=Sources
    apt-cache "${aptopts[@]}" madison "$package" \
        | awk -F'|' -v suite=" $suite/main" -v type="$type" -v package="$package" '
            { gsub(/^ +| +$/, "", $1); gsub(/^ +| +$/, "", $2) }
            $1 == package && index($3, suite) && index($3, type) { print $2 }' \
        | sort -u | newest_first
}

# newest_first: sorts Debian versions from standard input, newest first.
newest_first() {
    local sorted=() v i
    while read -r v; do
        i=${#sorted[@]}
        sorted+=("$v")
        while [ "$i" -gt 0 ] && dpkg --compare-versions "$v" gt "${sorted[$((i - 1))]}"; do
            sorted[i]=${sorted[$((i - 1))]}
            i=$((i - 1))
        done
        sorted[i]=$v
    done
    [ ${#sorted[@]} -eq 0 ] || printf '%s\n' "${sorted[@]}"
}

# fetch KIND PACKAGE VERSION DIR: downloads that version's files into DIR.
fetch() {
    local kind=$1 package=$2 version=$3 dir=$4
    rm -rf "$dir"
    mkdir -p "$dir"
    if [ "$kind" = deb ]; then
        (cd "$dir" && apt-get "${aptopts[@]}" download "$package=$version") >>"$work/fetch.log" 2>&1
    else
        (cd "$dir" && apt-get "${aptopts[@]}" --download-only source "$package=$version") >>"$work/fetch.log" 2>&1
    fi
}

new_fetch_lines=()
changes=()
for entry in "${entries[@]}"; do
    read -r kind pair suite <<<"$entry"
    package=${pair%%=*}
    pinned=${pair#*=}
    [ -n "$suite" ] || die "the pin of $package names no suite to follow: '#fetch $kind $pair <suite>'"
    chosen=""
    while read -r version; do
        [ -n "$version" ] || continue
        # Never older than the pin: that one is known to build.
        dpkg --compare-versions "$version" ge "$pinned" || continue
        if fetch "$kind" "$package" "$version" "$work/files/$package"; then
            chosen=$version
            break
        fi
        log "$package $version is in $suite but could not be fetched whole; trying the next"
    done < <(versions "$kind" "$package" "$suite")
    if [ -z "$chosen" ]; then
        log "$suite offers no version of $package from $pinned on; trying the pinned one"
        fetch "$kind" "$package" "$pinned" "$work/files/$package" \
            || die "neither a version of $package in $suite nor the pinned $pinned can be fetched (see the apt output below)
$(tail -n 20 "$work/fetch.log")"
        chosen=$pinned
    fi
    new_fetch_lines+=("#fetch $kind $package=$chosen $suite")
    [ "$chosen" = "$pinned" ] || changes+=("$package: $pinned -> $chosen ($suite)")
done

if [ ${#changes[@]} -eq 0 ]; then
    log "every pin is current: nothing changed"
    exit 0
fi
printf '[renew] %s\n' "${changes[@]}"
if [ "$dry_run" = 1 ]; then
    log "dry run: $pins left as it was"
    exit 0
fi

# The comment at the head of the file stays; the pins and sums are written afresh.
{
    awk '/^#/ && $1 != "#fetch" { print; next } { exit }' "$pins"
    printf '%s\n' "${new_fetch_lines[@]}"
    for entry in "${new_fetch_lines[@]}"; do
        read -r _ _ pair _ <<<"$entry"
        (cd "$work/files/${pair%%=*}" && sha256sum -- *)
    done
} > "$work/pins"
mv "$work/pins" "$pins"
log "rewrote $pins; scripts/setup-windows.sh fetches and builds the new versions on its next run"
