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

# trixie_sources WORK: a private apt state in WORK that reads Debian trixie's source packages from the
# machine's own Debian archive, its lists fresh; its apt options are left in trixie_apt. The
# system's apt configuration is never touched.
trixie_apt=()
trixie_sources() {
    local work="$1" archive
    rm -rf "$work"
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
    archive=$(debian_archive) \
        || die "no Debian archive is configured in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources; add the machine's Debian mirror there first"
    cat > "$work/sources.sources" <<EOF
Types: deb-src
URIs: $archive
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    trixie_apt=(-o "Dir::Etc::sourcelist=$work/sources.sources" -o Dir::Etc::sourceparts=/dev/null
                -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
                -o Acquire::Check-Valid-Until=false -o APT::Sandbox::User=root)
    # A failed download of the index is an error here, not a warning: without the index every
    # pinned source would look missing from the archive.
    apt-get "${trixie_apt[@]}" -q --error-on=any update >/dev/null \
        || die "could not read Debian trixie's source index from $archive (is the network up?)"
}

# unpacked FOLDER MARKER WHAT: whether FOLDER holds what was verified under MARKER (and says so).
unpacked() {
    [ "$(cat "$1/.sostra-verified" 2>/dev/null)" = "$2" ] || return 1
    log "$3 present in $1"
}

fetch_juce() {
    unpacked "$juce_dir" "$juce_marker" "JUCE $juce_version" && return

    local work="$cache/apt"
    rm -rf "$juce_dir"
    log "fetching juce $juce_version source from Debian trixie"
    trixie_sources "$work"
    (cd "$work/src" && apt-get "${trixie_apt[@]}" -q --download-only source "juce=$juce_version") \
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

# The VST3 SDK, which the tests' plug-in validator is built from: of its source package only the
# files scripts/vst3sdk.sha256 names (not its GUI library, its CMake nor the packaging), each part
# unpacked into its folder of the SDK's own layout.
vst3sdk_version="3.7.10.14+~4.13.3-4"
vst3sdk_dir="$cache/vst3sdk-3.7.10.14"
vst3sdk_marker=$(sha256sum < "$root/scripts/vst3sdk.sha256" | cut -d' ' -f1)

fetch_vst3sdk() {
    unpacked "$vst3sdk_dir" "$vst3sdk_marker" "VST3 SDK $vst3sdk_version" && return

    local work="$cache/apt-vst3sdk"
    rm -rf "$vst3sdk_dir"
    log "fetching part of vst3sdk $vst3sdk_version source from Debian trixie"
    trixie_sources "$work"
    local uris
    uris=$(cd "$work/src" && apt-get "${trixie_apt[@]}" -q --print-uris source "vst3sdk=$vst3sdk_version" 2>/dev/null) \
        || die "Debian trixie no longer carries vst3sdk $vst3sdk_version; update the pin in scripts/vst3sdk.sha256"

    local sum name uri
    while read -r sum name; do
        uri=$(awk -v name="$name" '$2 == name { gsub(/\047/, "", $1); print $1 }' <<< "$uris")
        [ -n "$uri" ] || die "vst3sdk $vst3sdk_version has no file $name"
        /usr/lib/apt/apt-helper "${trixie_apt[@]}" download-file "$uri" "$work/src/$name" "SHA256:$sum" >/dev/null \
            || die "could not download $name from Debian trixie"
    done < "$root/scripts/vst3sdk.sha256"
    (cd "$work/src" && sha256sum --check --strict --quiet "$root/scripts/vst3sdk.sha256") \
        || die "downloaded VST3 SDK sources do not match the pinned sha256 sums"

    local part folder only top="vst3sdk-${vst3sdk_version%-*}"
    for part in base pluginterfaces public-sdk; do
        folder=${part/public-sdk/public.sdk}
        # Of the public SDK its library sources and the validator, not its many samples.
        only=()
        [ "$part" != public-sdk ] || only=("$top/LICENSE.txt" "$top/source" "$top/samples/vst-hosting/validator")
        mkdir -p "$vst3sdk_dir/$folder"
        tar -xzf "$work/src/vst3sdk_${vst3sdk_version%-*}.orig-$part.tar.gz" -C "$vst3sdk_dir/$folder" \
            --strip-components=1 "${only[@]}" || die "vst3sdk's $part did not unpack"
    done
    [ -f "$vst3sdk_dir/public.sdk/samples/vst-hosting/validator/source/validator.cpp" ] \
        || die "the VST3 SDK's validator did not unpack into $vst3sdk_dir"
    printf '%s\n' "$vst3sdk_marker" > "$vst3sdk_dir/.sostra-verified"
    rm -rf "$work"
    log "VST3 SDK unpacked into $vst3sdk_dir"
}

install_packages -- "${packages[@]}"
if [ "${1:-}" = "--tests" ]; then
    install_packages --no-install-recommends -- "${lean_test_packages[@]}"
fi
mkdir -p "$cache"
fetch_juce
fetch_vst3sdk
if [ "$windows" = 1 ]; then
    "$root/scripts/setup-windows.sh"
fi
