#!/usr/bin/env bash
# The Windows x64 stage of the test command: cross-builds the bundle, the Windows sostra-host, the
# processor's and the kit's tests and the test installer with mingw-w64 (build/windows), and the
# shipping build's module and installer, signed with a throw-away certificate
# (build/windows-release), then runs the tests under Wine in a fresh prefix of the test build's
# own, on a private virtual X display (Wine's windows, the message thread's hidden one included,
# need a display).
# The host tests compare with the Linux build in build/tests when it is there (scripts/test.sh
# builds it first).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/windows"
jobs=$(nproc)

"$root/scripts/configure.sh" windows
cmake --build "$build"

# The shipping build (build/windows-release: the module and its installer on the maker's real
# services), signed with a throw-away certificate made for this run alone, which the test build's
# windows.shipping test verifies its signatures against. A new certificate every run also proves
# that a changed certificate makes the installer again.
certificate="$build/test-certificate"
rm -rf "$certificate"
mkdir -m 700 -p "$certificate"
(
    umask 077
    cd "$certificate"
    head -c 32 /dev/urandom | base64 > password
    openssl req -x509 -newkey rsa:2048 -noenc -keyout key.pem -out cert.pem -days 2 \
        -subj "/CN=Sostra test signing" -addext "extendedKeyUsage=codeSigning" 2>openssl.log \
        || { cat openssl.log >&2; exit 1; }
    openssl pkcs12 -export -inkey key.pem -in cert.pem -out cert.p12 -passout file:password
    rm key.pem
)
"$root/scripts/configure.sh" windows-release \
    -DSOSTRA_SIGN_PKCS12="$certificate/cert.p12" -DSOSTRA_SIGN_PASSWORD_FILE="$certificate/password"
cmake --build "$root/build/windows-release"

# A fresh Windows user profile for every run: no settings of an earlier run survive.
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
# With the gdi renderer Wine makes no Direct3D device, so JUCE makes every image in software as it
# does on Linux, and the pictures compare byte for byte; with Wine's default (OpenGL) JUCE draws
# images through Wine's Direct2D, whose edges differ. A setting of the test profile only: the
# module keeps JUCE's defaults, and the on-screen test sets each renderer itself.
wine reg add 'HKCU\Software\Wine\Direct3D' /v renderer /d gdi /f >/dev/null 2>&1
# Under Wine JUCE asks DirectWrite for Bitstream Vera Sans, which Debian does not ship; its successor
# DejaVu Sans (installed with the build's packages) stands in, as Wine's font replacements allow.
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Bitstream Vera Sans' /d 'DejaVu Sans' /f >/dev/null 2>&1
wineserver -w
# One wine server for the whole run, kept until the end: a program started just as an idle server
# shut itself down would fail to start at all.
wineserver -p

trap 'wineserver -k 2>/dev/null || true' EXIT

# shellcheck source=scripts/lib/loopback-servers.sh
. "$root/scripts/lib/loopback-servers.sh"
# The run's port for the loopback services, when this stage runs alone.
if [ -z "${SOSTRA_SERVICES_PORT:-}" ]; then
    SOSTRA_SERVICES_PORT=$(python3 "$root/tools/devsupport/services_port.py")
    export SOSTRA_SERVICES_PORT
fi

# In the test command a Windows test that cannot run (a tool or the Linux build missing) fails;
# a run by hand may skip it, with the reason printed.
export SOSTRA_REQUIRE_ALL_TESTS=1
# Wine starts its own services (the desktop, the device manager) with the first program of a
# server, and they keep that program's output open for as long as they run: a first program whose
# output a test reads through a pipe would wait for ever. A program with no output starts them,
# on the display the tests use.
"$root/tests/support/virtual-display.sh" sh -c '
    wine cmd /c exit </dev/null >/dev/null 2>&1
    exec ctest --test-dir "$0" --output-on-failure -j "$1"' "$build" "$jobs"
# Under Wine a server's parent is never the Windows test that started it: each server watches a
# lifeline connection of its test instead, which the system closes however the test ended.
no_servers_left "Windows tests"
