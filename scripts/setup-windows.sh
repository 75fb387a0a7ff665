#!/usr/bin/env bash
# Prepares what the Windows x64 cross build needs, all in the ignored cache folder:
#  - mingw-w64 14 headers and libraries (bookworm's mingw-w64 10 lacks Direct2D 1.3 and much of
#    UI Automation), unpacked from Debian's packages, never installed system-wide;
#  - zlib, libpng and libjpeg as static Windows x64 libraries, built from Debian's sources with
#    the mingw-w64 POSIX tool chain against those headers;
#  - JUCE's Windows tree: a copy of the pinned JUCE tree (scripts/setup.sh fetches it) without
#    Debian's 32-bit patch, whose extra String operator clashes with juce_wchar on Windows, and
#    with the patches in patches/juce-windows.
#  - a Debian trixie root file system with Wine 10, whose UI Automation reads the editor's whole
#    tree where bookworm's Wine 8 hangs (scripts/setup-trixie-wine.sh; needs root or sudo).
# What is fetched, and at which version, is pinned in scripts/windows-deps.sha256. Safe to run
# again: each finished step leaves a marker and is skipped until the pins or this script change.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="${SOSTRA_CACHE:-$root/.cache}"
pins="$root/scripts/windows-deps.sha256"
mingw="$cache/mingw-w64"
deps="$cache/windows-x64-deps"
work="$cache/windows-work"
host=x86_64-w64-mingw32
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

log() { printf '[setup-windows] %s\n' "$*"; }
die() { printf '[setup-windows] error: %s\n' "$*" >&2; exit 1; }

# shellcheck source=scripts/lib/apt-archive.sh
. "$root/scripts/lib/apt-archive.sh"
# shellcheck source=scripts/lib/windows-deps-apt.sh
. "$root/scripts/lib/windows-deps-apt.sh"

for tool in "$host-gcc-posix" "$host-ar" "$host-ranlib" "$host-objdump" "$host-windres" cmake make awk \
            apt-get dpkg-deb dpkg-source sha256sum; do
    command -v "$tool" >/dev/null \
        || die "$tool is missing; install Debian's mingw-w64, cmake and dpkg-dev first (scripts/setup.sh does)"
done

# A marker holds this stamp, so a changed pin or build recipe redoes the steps.
stamp=$(cat "$pins" "$0" | sha256sum | cut -d' ' -f1)
finished() { [ "$(cat "$1" 2>/dev/null)" = "$stamp" ]; }
finish() { printf '%s\n' "$stamp" > "$1"; }

# pinned deb|source: the package=version pairs of that kind named in the pin file.
pinned() { awk -v kind="$1" '$1 == "#fetch" && $2 == kind { print $3 }' "$pins"; }

# quietly LOG DIR COMMAND...: runs COMMAND in DIR with its output kept in LOG, shown on failure.
quietly() {
    local logfile=$1 dir=$2
    shift 2
    if ! (cd "$dir" && "$@") >>"$logfile" 2>&1; then
        tail -n 60 "$logfile" >&2
        die "'$*' failed; its whole output is in $logfile"
    fi
}

downloads="$work/downloads"
fetch() {
    finished "$downloads/.sostra-verified" && return

    local apt="$work/apt" aptopts
    rm -rf "$apt" "$downloads"
    mkdir -p "$downloads"
    windows_deps_apt "$apt" || die "cannot set up apt for the Windows dependencies"
    local aptlog="$work/apt.log"
    local debs sources
    mapfile -t debs < <(pinned deb)
    mapfile -t sources < <(pinned source)

    log "fetching ${debs[*]} ${sources[*]}"
    quietly "$aptlog" "$downloads" apt-get "${aptopts[@]}" update
    (cd "$downloads" && apt-get "${aptopts[@]}" download "${debs[@]}" \
        && apt-get "${aptopts[@]}" --download-only source "${sources[@]}") >>"$aptlog" 2>&1 || {
        tail -n 20 "$aptlog" >&2
        die "the Debian archive no longer offers every pinned package; scripts/renew-windows-deps.sh pins its current versions"
    }

    local f
    for f in "$downloads"/*; do
        grep -qF "  ${f##*/}" "$pins" || die "downloaded ${f##*/}, which scripts/windows-deps.sha256 does not pin"
    done
    (cd "$downloads" && sha256sum --check --strict --quiet "$pins") \
        || die "downloads do not match the sums in scripts/windows-deps.sha256"
    finish "$downloads/.sostra-verified"
}

unpack_mingw() {
    if finished "$mingw/.sostra-verified"; then
        log "mingw-w64 14 present in $mingw"
        return
    fi
    fetch
    rm -rf "$mingw"
    local deb
    for deb in "$downloads"/mingw-w64-*.deb; do dpkg-deb -x "$deb" "$mingw"; done

    # Its include folder links each header into ../share/mingw-w64; relative links keep that
    # inside the cache rather than reaching bookworm's copies under /usr.
    local link
    link=$(find "$mingw" -type l \( -lname '/*' -o -xtype l \) -print -quit)
    [ -z "$link" ] || die "$link does not resolve inside $mingw"
    [ -e "$mingw/usr/$host/include/d2d1_3.h" ] || die "mingw-w64 14 lacks d2d1_3.h after unpacking"
    # mingw-w64 ships placeholder crtbegin.o/crtend.o for other compilers. The build points GCC's
    # start-file search (-B) here, where they would shadow GCC's own, so they go.
    rm -f "$mingw/usr/$host/lib/crtbegin.o" "$mingw/usr/$host/lib/crtend.o"
    finish "$mingw/.sostra-verified"
    log "mingw-w64 14 unpacked into $mingw"
}

# Compiler flags that make GCC use mingw-w64 14 alone: -nostdinc drops bookworm's headers, which
# an -isystem in front could not do (libstdc++ and GCC's own headers reach them by #include_next).
# -B makes the start files and the import and CRT libraries come from mingw-w64 14 too.
c_flags="-O2 -nostdinc -isystem $("$host-gcc-posix" -print-file-name=include)"
c_flags+=" -isystem $("$host-gcc-posix" -print-file-name=include-fixed) -isystem $mingw/usr/$host/include"
link_flags="-B$mingw/usr/$host/lib/"

# unpack_source PACKAGE: unpacks Debian's source of PACKAGE, with its patches, into $src.
unpack_source() {
    local dsc=("$downloads/$1"_*.dsc)
    src="$work/build/$1"
    rm -rf "$src"
    mkdir -p "$work/build"
    quietly "$work/build/$1.log" "$work/build" dpkg-source --no-check -x "${dsc[0]}" "$src"
}

# cmake_build PACKAGE CMAKE-OPTION...: builds and installs PACKAGE into $deps with its CMake build.
cmake_build() {
    local pkg=$1
    shift
    unpack_source "$pkg"
    cat > "$work/build/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_AR $host-ar CACHE FILEPATH "")
set(CMAKE_RANLIB $host-ranlib CACHE FILEPATH "")
set(CMAKE_C_FLAGS_INIT "$c_flags")
set(CMAKE_EXE_LINKER_FLAGS_INIT "$link_flags")
set(CMAKE_FIND_ROOT_PATH "$deps")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
    local logfile="$work/build/$pkg.log"
    # Build type None: the flags above decide, where Release would raise -O2 to -O3.
    quietly "$logfile" "$src" cmake -S . -B sostra-build --toolchain "$work/build/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX="$deps" "$@"
    quietly "$logfile" "$src" cmake --build sostra-build -j "$jobs"
    quietly "$logfile" "$src" cmake --install sostra-build
}

# built LIBRARY...: fails unless each is a static library of Windows x64 objects in $deps/lib.
built() {
    local lib
    for lib in "$@"; do
        "$host-objdump" -a "$deps/lib/$lib" 2>/dev/null | grep 'file format pe-x86-64' >/dev/null \
            || die "$deps/lib/$lib is missing or holds no Windows x64 objects"
    done
}

build_zlib() {
    if finished "$deps/.sostra-zlib"; then log "zlib present in $deps"; return; fi
    fetch
    # The other libraries build against zlib, so a new zlib starts the folder afresh.
    rm -rf "$deps"
    mkdir -p "$deps"
    log "building zlib"
    unpack_source zlib
    # zlib's own configure: CHOST selects the cross tools and its MinGW settings.
    quietly "$work/build/zlib.log" "$src" env CHOST="$host" CC="$host-gcc-posix" CFLAGS="$c_flags" \
        LDFLAGS="$link_flags" ./configure --static --prefix="$deps"
    quietly "$work/build/zlib.log" "$src" make -j "$jobs" install
    built libz.a
    finish "$deps/.sostra-zlib"
}

build_libpng() {
    if finished "$deps/.sostra-libpng"; then log "libpng present in $deps"; return; fi
    fetch
    log "building libpng"
    cmake_build libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_TOOLS=OFF \
        -DZLIB_INCLUDE_DIR="$deps/include" -DZLIB_LIBRARY="$deps/lib/libz.a"
    built libpng16.a libpng.a
    finish "$deps/.sostra-libpng"
}

build_libjpeg() {
    if finished "$deps/.sostra-libjpeg"; then log "libjpeg present in $deps"; return; fi
    fetch
    log "building libjpeg"
    # Its SIMD code is assembly for nasm; without nasm the portable C code is built.
    local simd=OFF
    command -v nasm >/dev/null && simd=ON
    cmake_build libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
        -DWITH_SIMD="$simd" -DREQUIRE_SIMD="$simd"
    # JUCE's JPEG reader asks for the library's internal declarations too, as Debian's -dev
    # package provides them.
    install -m 644 "$src/jpegint.h" "$deps/include/"
    built libjpeg.a
    finish "$deps/.sostra-libjpeg"
}

juce_windows_tree() {
    local juce="$cache/juce-8.0.6+ds" tree="$cache/juce-8.0.6+ds-windows" marker
    local patches=("$root"/patches/juce-windows/*.patch)
    marker=$(cat "$juce/.sostra-verified" "${patches[@]}" | sha256sum | cut -d' ' -f1)
    if [ "$(cat "$tree/.sostra-patched" 2>/dev/null)" = "$marker" ]; then
        log "JUCE's Windows tree present in $tree"
        return
    fi
    [ -f "$juce/.sostra-verified" ] || die "JUCE is not in $juce yet; run scripts/setup.sh first"
    rm -rf "$tree"
    cp -a "$juce" "$tree"
    rm -f "$tree/.sostra-verified"
    local logfile="$cache/juce-windows-patches.log" p
    : > "$logfile"
    quietly "$logfile" "$tree" patch -R -p1 --fuzz=0 -i debian/patches/32bit.patch
    for p in "${patches[@]}"; do
        quietly "$logfile" "$tree" patch -p1 --fuzz=0 -i "$p"
    done
    printf '%s\n' "$marker" > "$tree/.sostra-patched"
    log "JUCE's Windows tree made in $tree (${#patches[@]} patches)"
}

mkdir -p "$cache"
juce_windows_tree
unpack_mingw
build_zlib
build_libpng
build_libjpeg
rm -rf "$work"
"$root/scripts/setup-trixie-wine.sh"
