#!/usr/bin/env bash
# Runs a Windows program under Debian trixie's Wine 10, in the root file system that
# scripts/setup-trixie-wine.sh makes, on a private virtual X display inside it:
#   trixie-wine.sh PROGRAM [ARGUMENT...]
# SOSTRA_TRIXIE_ROOT names that root file system; SOSTRA_TRIXIE_BIND the folder (the build folder)
# that is bound into it at the same path, so that paths stay valid on both sides; WINEPREFIX the
# prefix, inside that folder, made on first use with the test profile's settings (those of the
# Wine 8 stage in scripts/test-windows.sh).
#
# Needs root, or sudo (the program then runs as the calling user). Everything runs in mount and
# process namespaces of its own: the mounts and every process started there (Wine's server, the
# X server) end with it, also when it is killed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
support=$(cd "$here/../support" && pwd)
rootfs=${SOSTRA_TRIXIE_ROOT:?SOSTRA_TRIXIE_ROOT names the trixie root file system}
bind=$(realpath "${SOSTRA_TRIXIE_BIND:?SOSTRA_TRIXIE_BIND names the folder to bind into it}")
prefix=$(realpath -m "${WINEPREFIX:?WINEPREFIX names the Wine 10 prefix}")
[ $# -ge 1 ] || { echo "usage: trixie-wine.sh PROGRAM [ARGUMENT...]" >&2; exit 2; }
[ -f "$rootfs/.sostra-ready" ] || { echo "trixie-wine: no finished root file system in $rootfs; run scripts/setup-windows.sh" >&2; exit 2; }
case "$prefix/" in
    "$bind"/*) ;;
    *) echo "trixie-wine: the prefix $prefix must lie inside $bind" >&2; exit 2 ;;
esac

user="$(id -u):$(id -g)"
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi
}

# What runs inside, as the calling user, in the same working folder where the bound folder has it:
# the prefix if it is missing, then the program on a
# virtual display, then Wine's server stopped so that nothing outlives the program.
inside='
    set -u
    cd "$WORKDIR" 2>/dev/null || cd /
    export HOME=/tmp/home WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$HOME"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 || { echo "trixie-wine: wineboot failed" >&2; exit 1; }
        # The same test profile as the Wine 8 stage: the software Direct3D renderer (closing an
        # editor otherwise waits for ever on a virtual display) and DejaVu Sans for the face JUCE
        # asks DirectWrite for under Wine.
        wine reg add "HKCU\\Software\\Wine\\Direct3D" /v renderer /d gdi /f >/dev/null 2>&1
        wine reg add "HKCU\\Software\\Wine\\Fonts\\Replacements" /v "Bitstream Vera Sans" /d "DejaVu Sans" /f >/dev/null 2>&1
        wineserver -w
    fi
    # Wine ends its own processes while the display is still there to disconnect from.
    "$SUPPORT/virtual-display.sh" /bin/bash -c '"'"'wine "$@"; status=$?; wineserver -k 2>/dev/null; exit $status'"'"' bash "$@"
'

# --kill-child: the namespace's first process, and with it every process in it, ends when this
# script is killed.
as_root unshare --mount --propagation private --pid --fork --kill-child -- /bin/sh -eu -c '
    root=$1 bind=$2 support=$3 user=$4 prefix=$5 debug=$6 workdir=$7
    shift 7
    mount -t proc proc "$root/proc"
    mount -t sysfs -o ro sysfs "$root/sys"
    mount --bind /dev "$root/dev"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
    mount -t tmpfs tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mkdir -p "$root$bind" "$root$support"
    mount --bind "$bind" "$root$bind"
    mount --bind -o ro "$support" "$root$support"
    mount -o remount,bind,ro "$root$support"
    exec chroot --userspec="$user" "$root" /usr/bin/env -i PATH=/usr/bin:/bin \
        WINEPREFIX="$prefix" WINEDEBUG="$debug" SUPPORT="$support" WORKDIR="$workdir" "$@"
' sh "$rootfs" "$bind" "$support" "$user" "$prefix" "${WINEDEBUG:--all}" "$PWD" /bin/bash -c "$inside" bash "$@"
