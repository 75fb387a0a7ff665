#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to the point where Sostra can be configured:
# installs the system packages and fetches JUCE 8 from Debian's trixie source
# archive into an ignored cache folder. Safe to run again: it only does what is missing.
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
    cmake ninja-build g++ clang pkg-config dpkg-dev xz-utils ca-certificates
    debian-archive-keyring
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxrender-dev
    libxcomposite-dev libfreetype-dev libfontconfig1-dev fonts-dejavu-core
    libcurl4-openssl-dev zlib1g-dev libpng-dev libjpeg-dev
    libgtest-dev libbenchmark-dev libclang-rt-14-dev
    python3 xvfb x11-utils matchbox-window-manager
)

install_packages() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        log "system packages present"
        return
    fi
    log "installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-upgrade "${missing[@]}"
}

fetch_juce() {
    if [ -f "$juce_dir/.sostra-verified" ]; then
        log "JUCE $juce_version present in $juce_dir"
        return
    fi

    local work="$cache/apt"
    rm -rf "$work" "$juce_dir"
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"

    # A private sources list: the system's apt configuration is never touched.
    cat > "$work/sources.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    local aptopts=(-o "Dir::Etc::sourcelist=$work/sources.sources" -o Dir::Etc::sourceparts=/dev/null
                   -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
                   -o APT::Sandbox::User=root)

    log "fetching juce $juce_version source from Debian trixie"
    apt-get "${aptopts[@]}" -q update >/dev/null
    (cd "$work/src" && apt-get "${aptopts[@]}" -q --download-only source "juce=$juce_version") \
        || die "Debian trixie no longer carries juce $juce_version; update the pin in scripts/juce.sha256"

    (cd "$work/src" && sha256sum --check --strict "$root/scripts/juce.sha256") \
        || die "downloaded JUCE sources do not match the pinned sha256 sums"

    (cd "$work/src" && dpkg-source --no-check -x "juce_${juce_version}.dsc" "$juce_dir" >/dev/null)
    [ -f "$juce_dir/CMakeLists.txt" ] || die "JUCE did not unpack into $juce_dir"
    touch "$juce_dir/.sostra-verified"
    rm -rf "$work"
    log "JUCE unpacked into $juce_dir"
}

install_packages
mkdir -p "$cache"
fetch_juce
