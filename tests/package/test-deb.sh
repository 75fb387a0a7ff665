#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from a build folder, unpacked into a
# scratch root as dpkg would install it, every plug-in loaded from there, and checked by lintian.
#
# Usage: test-deb.sh <build folder> <sostra-host>
set -euo pipefail
build=$(cd "$1" && pwd)
host="$2"
version=$(cat "$(dirname "$0")/../../VERSION")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1) \
    || { cat "$work/cpack.log" >&2; fail "cpack could not make the package"; }

deb="$work/out/sostra_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") was made"

echo "package: $(basename "$deb"), depends on: $(dpkg-deb -f "$deb" Depends)"
for library in libcurl4 libfreetype6 libfontconfig1 libx11-6; do
    dpkg-deb -f "$deb" Depends | grep -q "$library" || fail "the package does not declare $library"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for bundle in usr/lib/vst3/Sostra.vst3 usr/lib/lv2/Sostra.lv2 "usr/lib/vst3/Sostra Audio.vst3"; do
    [ -d "$root/$bundle" ] || fail "the package does not install /$bundle"
    name=$(basename "$bundle"); name=${name%.*}
    # Loaded with a home of its own, so the plug-in's settings stay out of the way.
    info=$(HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$host" info "$root/$bundle" 2>"$work/host-errors") \
        || fail "sostra-host could not load /$bundle from the unpacked package: $(cat "$work/host-errors")"
    grep -qx "name: $name" <<< "$info" || fail "/$bundle did not present itself as $name: $info"
    # The binary that ran is the unpacked package's, not a copy installed elsewhere.
    binaries=$(sed -n 's/^binary: //p' <<< "$info")
    [ -n "$binaries" ] || fail "sostra-host did not say which binary of /$bundle it loaded"
    while read -r binary; do
        case "$binary" in
            "$(realpath "$root/$bundle")"/*) ;;
            *) fail "loading /$bundle from the package ran $binary instead" ;;
        esac
    done <<< "$binaries"
    echo "loaded /$bundle: $(grep '^format:' <<< "$info"), $(tr '\n' ' ' <<< "$binaries")"

    # Nothing but the entry points for a host to bind to (one loading with RTLD_GLOBAL would bind
    # its own libraries to anything else the module exports).
    case "$bundle" in
        *.vst3) expected="GetPluginFactory ModuleEntry ModuleExit" ;;
        *.lv2) expected="lv2_descriptor lv2ui_descriptor" ;;
    esac
    modules=$(find "$root/$bundle" -name '*.so')
    [ -n "$modules" ] || fail "/$bundle holds no module"
    while read -r module; do
        exports=$(nm -D --defined-only "$module" | awk '{ print $NF }' | sort | tr '\n' ' ')
        [ "$exports" = "$expected " ] || fail "${module#"$root"} exports more than its entry points: $exports"
        echo "exports of ${module#"$root"}: $exports"
    done <<< "$modules"
done
# Nothing else: a bundle left over from an older build would be installed for every user.
installed=$(cd "$root/usr/lib" && find . -mindepth 2 -maxdepth 2 -name '*.vst3' -o -mindepth 2 -maxdepth 2 -name '*.lv2' | sort | tr '\n' ' ')
[ "$installed" = "./lv2/Sostra.lv2 ./vst3/Sostra Audio.vst3 ./vst3/Sostra.vst3 " ] || fail "the package installs these bundles: $installed"

# lintian exits non-zero on errors (warnings and notes are shown but pass).
lintian --fail-on error --allow-root "$deb" || fail "lintian found errors"
echo "PASSED: the package installs and loads Sostra (VST3 and LV2) and Sostra Audio (VST3), and lintian finds no errors"
