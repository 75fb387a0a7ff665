#!/usr/bin/env bash
# Makes a Debian trixie root file system with Wine 10 in the ignored cache folder, for the Windows
# tests that need more of Windows than bookworm's Wine 8 gives: its UI Automation walks the whole
# tree of an editor, where Wine 8's hangs after the root element. Nothing of it is installed into
# the system; the tests run Wine there in a chroot (tests/windows/trixie-wine.sh).
#
# Needs root, or sudo. Safe to run again: a finished root file system carries a marker and is kept
# until this script changes. It is made in a folder of its own and moved into place only once it
# is whole, so an interrupted run leaves nothing that looks finished.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="${SOSTRA_CACHE:-$root/.cache}"
target="$cache/trixie-wine"
staging="$cache/trixie-wine.partial"
packages=(wine wine64 libwine fonts-dejavu-core fonts-wine xvfb xauth x11-utils mesa-utils
          libgl1-mesa-dri libglx-mesa0 libegl-mesa0)

log() { printf '[setup-trixie-wine] %s\n' "$*"; }
die() { printf '[setup-trixie-wine] error: %s\n' "$*" >&2; exit 1; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# shellcheck source=scripts/lib/apt-archive.sh
. "$root/scripts/lib/apt-archive.sh"

stamp=$(sha256sum "$0" | cut -d' ' -f1)
if [ "$(cat "$target/.sostra-ready" 2>/dev/null)" = "$stamp" ]; then
    log "trixie with Wine 10 present in $target"
    exit 0
fi

command -v debootstrap >/dev/null || die "debootstrap is missing; scripts/setup.sh --windows installs it"
archive=$(debian_archive) \
    || die "no Debian archive is configured in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources"

# Refuses to go on while anything is mounted below a folder: removing it would reach into the
# mounted file systems (the host's /dev, a build folder).
unmounted() {
    local dir
    dir=$(realpath -m "$1")
    ! awk -v dir="$dir/" 'index($5 "/", dir) == 1 { found = 1 } END { exit ! found }' /proc/self/mountinfo
}

remove() {
    [ -e "$1" ] || return 0
    unmounted "$1" || die "something is still mounted below $1; unmount it first"
    as_root rm -rf --one-file-system "$1"
}

mkdir -p "$cache"
remove "$staging"
remove "$target"

log "making a trixie root file system in $staging (a few minutes)"
logfile="$cache/trixie-wine.log"
: > "$logfile"
as_root debootstrap --variant=minbase --include=ca-certificates trixie "$staging" "$archive" >>"$logfile" 2>&1 || {
    tail -n 30 "$logfile" >&2
    die "debootstrap failed; its whole output is in $logfile"
}

# A suite's Release file carries a date after which apt refuses it, and a trixie that is no longer
# refreshed passes it; the packages are still checked against the archive's signed index.
as_root tee "$staging/etc/apt/apt.conf.d/90sostra" >/dev/null <<'EOF'
Acquire::Check-Valid-Until "false";
APT::Install-Recommends "false";
Dpkg::Use-Pty "false";
EOF

# in_root COMMAND...: runs COMMAND in the root file system being made, in a mount namespace of
# its own: whatever is mounted for it goes with the namespace's last process, whichever way the
# command ends.
in_root() {
    as_root unshare --mount --propagation private -- /bin/sh -eu -c '
        dir=$1
        shift
        mount -t proc proc "$dir/proc"
        mount -t sysfs -o ro sysfs "$dir/sys"
        mount --bind /dev "$dir/dev"
        mount -t devpts -o newinstance,ptmxmode=0666 devpts "$dir/dev/pts"
        mount -t tmpfs tmpfs "$dir/dev/shm"
        exec chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
    ' sh "$staging" "$@"
}

log "installing Wine 10, Mesa, Xvfb and fonts inside it"
as_root cp /etc/resolv.conf "$staging/etc/resolv.conf"
in_root /usr/bin/env DEBIAN_FRONTEND=noninteractive /bin/sh -euc \
    'apt-get update -q && apt-get install -y -q --no-install-recommends "$@" && apt-get clean' sh "${packages[@]}" \
    >>"$logfile" 2>&1 || {
    tail -n 30 "$logfile" >&2
    die "installing ${packages[*]} in the trixie root file system failed; its whole output is in $logfile"
}

[ -x "$staging/usr/lib/wine/wine64" ] && [ -x "$staging/usr/bin/Xvfb" ] || die "Wine or Xvfb is missing after the installation"
version=$(in_root /usr/lib/wine/wine64 --version 2>>"$logfile") || die "Wine does not run in the trixie root file system (see $logfile)"
unmounted "$staging" || die "file systems are still mounted below $staging"
case "$version" in
    wine-10.*) ;;
    *) die "the trixie root file system has $version, not Wine 10" ;;
esac

# The archive's address stays out of what is kept: apt is not used there again.
as_root rm -rf "$staging/var/lib/apt/lists" "$staging/etc/apt/sources.list" "$staging/etc/apt/sources.list.d"
as_root mkdir -p "$staging/var/lib/apt/lists/partial"

printf '%s\n' "$stamp" | as_root tee "$staging/.sostra-ready" >/dev/null
as_root mv "$staging" "$target"
log "$version in $target"
