#!/usr/bin/env bash
# The main job: installs dependencies, builds, installs the bundle into ~/.vst3, the
# factory preset and the starter content, and renders a demo WAV through the installed
# bundle with the project's own host.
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

# The factory presets: "Default" written from the instrument's defaults, so that the
# preset menu and the preset arrows have something on a fresh install. The factory
# folder lies under the common data folder (TORVIX_COMMON_APPDATA_DIR, else the first
# absolute entry of XDG_DATA_DIRS, else /usr/local/share). Where that cannot be written
# (and sudo cannot run without asking), the preset goes to the user's preset folder,
# which the preset browser lists at the top level when no factory folder exists; a
# user's own "Default" there is left alone.
maker="ZEL Zodov Technology/Torvix/Presets"
common=${TORVIX_COMMON_APPDATA_DIR:-}
if [ -z "$common" ]; then
  IFS=: read -r -a data_dirs <<< "${XDG_DATA_DIRS:-}"
  for d in "${data_dirs[@]}"; do
    case "$d" in /*) common=$d; break ;; esac
  done
fi
common=${common:-/usr/local/share}
factory="$common/$maker"
preset_tmp=$(mktemp -d)
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/tools/torvix-default-preset" "$preset_tmp/Default.qmx"
if mkdir -p "$factory" 2>/dev/null && [ -w "$factory" ]; then
  cp "$preset_tmp/Default.qmx" "$factory/Default.qmx"
  echo "Installed the factory preset $factory/Default.qmx"
elif [ "$(id -u)" -ne 0 ] && sudo -n true 2>/dev/null; then
  sudo mkdir -p "$factory"
  sudo cp "$preset_tmp/Default.qmx" "$factory/Default.qmx"
  echo "Installed the factory preset $factory/Default.qmx"
else
  user_presets="${TORVIX_LOCAL_APPDATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}}/$maker"
  mkdir -p "$user_presets"
  [ -e "$user_presets/Default.qmx" ] || cp "$preset_tmp/Default.qmx" "$user_presets/Default.qmx"
  echo "No writable factory folder ($factory): the default preset is in $user_presets"
fi
rm -rf "$preset_tmp"

# The starter content that the build generated into $build/content (tools/contentgen):
# installed into the content location, the maker's folder in the common data folder
# (the missing-content page's default; found as for the factory presets above). Where
# that cannot be written (and sudo cannot run without asking), it goes to the maker's
# folder in the user's data folder, where the engine looks next. Files of an earlier
# install are replaced.
starter="$build/content"
if [ ! -d "$starter/Noises" ]; then
  echo "The starter content was not generated." >&2
  exit 1
fi
content="$common/ZEL Zodov Technology"
if mkdir -p "$content" 2>/dev/null && [ -w "$content" ]; then
  cp -r "$starter/." "$content/"
elif [ "$(id -u)" -ne 0 ] && sudo -n true 2>/dev/null; then
  sudo mkdir -p "$content"
  sudo cp -r "$starter/." "$content/"
else
  data_home=${TORVIX_LOCAL_APPDATA_DIR:-}
  if [ -z "$data_home" ]; then
    case "${XDG_DATA_HOME:-}" in
      /*) data_home=$XDG_DATA_HOME ;;
      *) data_home=$HOME/.local/share ;;
    esac
  fi
  echo "No writable common content folder ($content): the starter content goes to the user's data folder"
  content="$data_home/ZEL Zodov Technology"
  mkdir -p "$content"
  cp -r "$starter/." "$content/"
fi
echo "Installed the starter content into $content ($(du -sh "$starter" | cut -f1))"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# The demo holds C4 E4 G4 with the arpeggiator switched on (parameter 2, "Arp").
"$build/tools/torvix-host" --plugin "$HOME/.vst3/Torvix.vst3" --demo --param 2=1 --out torvix-demo.wav
