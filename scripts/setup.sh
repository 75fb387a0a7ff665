#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to the point where Sostra can be configured:
# installs the system packages and fetches JUCE 8 from Debian's trixie source
# archive into an ignored cache folder. Safe to run again: it only does what is missing.
# With --tests it also installs what only the tests use, and (unless SOSTRA_SKIP_WINDOWS=1) what
# the Windows x64 cross build and its tests under Wine need; --windows does the latter alone.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="${SOSTRA_CACHE:-$root/.cache}"
juce_version="8.0.6+ds-2"
juce_dir="$cache/juce-8.0.6+ds"

log() { printf '[setup] %s\n' "$*"; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
    cmake ninja-build ccache g++ clang lld pkg-config dpkg-dev xz-utils ca-certificates
    debian-archive-keyring
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxrender-dev
    libxcomposite-dev libfreetype-dev libfontconfig1-dev fonts-dejavu-core
    libcurl4-openssl-dev zlib1g-dev libpng-dev libjpeg-dev
    libgtest-dev libbenchmark-dev libclang-rt-14-dev libcli11-dev
    python3 xvfb x11-utils matchbox-window-manager
)

# What only the tests need: lilv's tools read the LV2 bundle's Turtle, lintian checks the package,
# clang-format checks the code style.
test_packages=(lilv-utils lintian clang-format)
# Ardour hosts the plug-in as a real DAW; only the DAW itself, not the desktop set it recommends.
lean_test_packages=(ardour)

# The Windows x64 build: Debian's mingw-w64 cross tool chain, Wine to run what it builds, NSIS
# for the installer, osslsigncode to sign it (openssl makes the tests' certificate), GoogleTest's
# sources to build the tests for Windows, and debootstrap for the trixie root file system whose
# Wine 10 reads the editor through UI Automation. The on-screen test photographs the virtual
# display (xwd from x11-apps), clicks through XTest (libxtst6) and runs Wine's OpenGL renderer on
# Mesa's software OpenGL (libgl1-mesa-dri).
windows_packages=(mingw-w64 wine wine64 nsis osslsigncode openssl googletest debootstrap x11-apps libxtst6
                  libgl1-mesa-dri)

windows=0
usage="usage: scripts/setup.sh [--tests | --windows]"
[ $# -le 1 ] || { echo "$usage" >&2; exit 2; }
case "${1:-}" in
    '') ;;
    --tests)
        packages+=("${test_packages[@]}")
        [ "${SOSTRA_SKIP_WINDOWS:-0}" = 1 ] || windows=1
        ;;
    --windows) windows=1 ;;
    -h|--help) echo "$usage"; exit 0 ;;
    *) printf '[setup] error: unknown argument %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
esac
[ "$windows" = 0 ] || packages+=("${windows_packages[@]}")

updated=0
# install_packages [apt-get option...] -- package...: installs those not installed yet.
install_packages() {
    local options=() missing=() p
    while [ "$1" != "--" ]; do options+=("$1"); shift; done
    shift
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        log "system packages present"
        return
    fi
    log "installing: ${missing[*]}"
    if [ "$updated" = 0 ]; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
        updated=1
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-upgrade "${options[@]}" "${missing[@]}"
}

# shellcheck source=scripts/lib/apt-archive.sh
. "$root/scripts/lib/apt-archive.sh"

# Patches every build of the plug-in needs (patches/juce, each with its reason); the tree records
# which set it carries, so a changed set unpacks the pinned source afresh.
juce_patches=("$root"/patches/juce/*.patch)
juce_marker=$(cat "$root/scripts/juce.sha256" "${juce_patches[@]}" | sha256sum | cut -d' ' -f1)

fetch_juce() {
    if [ "$(cat "$juce_dir/.sostra-verified" 2>/dev/null)" = "$juce_marker" ]; then
        log "JUCE $juce_version present in $juce_dir"
        return
    fi

    local work="$cache/apt"
    rm -rf "$work" "$juce_dir"
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"

    local archive
    archive=$(debian_archive) \
        || die "no Debian archive is configured in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources; add the machine's Debian mirror there first"

    # A private sources list: the system's apt configuration is never touched.
    cat > "$work/sources.sources" <<EOF
Types: deb-src
URIs: $archive
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    local aptopts=(-o "Dir::Etc::sourcelist=$work/sources.sources" -o Dir::Etc::sourceparts=/dev/null
                   -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
                   -o Acquire::Check-Valid-Until=false -o APT::Sandbox::User=root)

    log "fetching juce $juce_version source from Debian trixie"
    apt-get "${aptopts[@]}" -q update >/dev/null
    (cd "$work/src" && apt-get "${aptopts[@]}" -q --download-only source "juce=$juce_version") \
        || die "Debian trixie no longer carries juce $juce_version; update the pin in scripts/juce.sha256"

    (cd "$work/src" && sha256sum --check --strict "$root/scripts/juce.sha256") \
        || die "downloaded JUCE sources do not match the pinned sha256 sums"

    (cd "$work/src" && dpkg-source --no-check -x "juce_${juce_version}.dsc" "$juce_dir" >/dev/null)
    [ -f "$juce_dir/CMakeLists.txt" ] || die "JUCE did not unpack into $juce_dir"
    local p
    for p in "${juce_patches[@]}"; do
        patch -s -p1 --fuzz=0 -d "$juce_dir" -i "$p" || die "$(basename "$p") does not apply to JUCE $juce_version"
    done
    printf '%s\n' "$juce_marker" > "$juce_dir/.sostra-verified"
    rm -rf "$work"
    log "JUCE unpacked into $juce_dir"
}

install_packages -- "${packages[@]}"
if [ "${1:-}" = "--tests" ]; then
    install_packages --no-install-recommends -- "${lean_test_packages[@]}"
fi
mkdir -p "$cache"
fetch_juce
if [ "$windows" = 1 ]; then
    "$root/scripts/setup-windows.sh"
fi
