#!/usr/bin/env bash
# The main job: installs dependencies, builds, installs the bundle into ~/.vst3 and
# renders a demo WAV through the installed bundle with the project's own host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"
bundle="$build/Torvix.vst3"
if [ ! -d "$bundle" ]; then
  echo "The plug-in bundle was not built." >&2
  exit 1
fi
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Torvix.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Torvix.vst3"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# The demo holds C4 E4 G4 with the arpeggiator switched on (parameter 2, "Arp").
"$build/tools/torvix-host" --plugin "$HOME/.vst3/Torvix.vst3" --demo --param 2=1 --out torvix-demo.wav
