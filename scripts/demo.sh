#!/usr/bin/env bash
# From nothing to a heard demo: installs what is missing, builds Sostra.vst3 and sostra-host,
# installs the plug-in into ~/.vst3 and renders the demo clip through the installed bundle into demo/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"   # the shipping configuration: the maker's https services

"$root/scripts/setup.sh"
"$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target Sostra_VST3 sostra-host
cmake --install "$build"

installed="$(cmake -L -N "$build" | sed -n 's/^SOSTRA_VST3_INSTALL_DIR:PATH=//p')/Sostra.vst3"
echo "[demo] installed $installed"
"$build"/sostra-host_artefacts/*/sostra-host demo "$installed" "$root/demo"
