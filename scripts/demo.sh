#!/usr/bin/env bash
# From nothing to a heard demo: installs what is missing, builds Sostra.vst3, Sostra.lv2, Sostra
# Audio.vst3 and sostra-host, installs the plug-ins into ~/.vst3 and ~/.lv2 and renders the demo
# clip through the installed VST3 into demo/ and through the installed LV2 into demo/lv2/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"   # the shipping configuration: the maker's https services

"$root/scripts/setup.sh"
"$root/scripts/configure.sh" release
cmake --build "$build" --target Sostra_VST3 Sostra_LV2 SostraAudio_VST3 sostra-host
cmake --install "$build" --component user

vst3_dir=$(cmake -L -N "$build" | sed -n 's/^SOSTRA_VST3_INSTALL_DIR:PATH=//p')
vst3="$vst3_dir/Sostra.vst3"
lv2="$(cmake -L -N "$build" | sed -n 's/^SOSTRA_LV2_INSTALL_DIR:PATH=//p')/Sostra.lv2"
echo "[demo] installed $vst3, $lv2 and $vst3_dir/Sostra Audio.vst3 (for hosts that open no plug-in without audio)"
host="$build/sostra-host"
"$host" demo "$vst3" "$root/demo"
echo "[demo] the same through the LV2 plug-in:"
"$host" demo "$lv2" "$root/demo/lv2"
