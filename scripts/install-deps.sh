#!/usr/bin/env bash
# Installs the build and test dependencies from Debian's packages. "locales" carries the
# locale sources: the German locale (decimal comma) that the number-text tests run in
# is generated from them once here. The two font packages are read by the build: the
# editor carries Liberation Sans and League Spartan inside the plug-in. "fonts-dejavu-core"
# gives the offscreen editor tests a font to draw text with; "xvfb" and "xauth" a virtual
# X server for the editor's real-window tests; the X11 and PNG headers serve the
# command-line host's window option, the X test extension's the tests that press the mouse
# on that server; GLib's headers the test that turns a GLib main loop
# as GTK hosts do.
set -euo pipefail
pkgs=(build-essential cmake ninja-build qtbase5-dev libboost-dev libgtest-dev
      libbenchmark-dev juce-modules-source locales fonts-dejavu-core
      libx11-dev libxtst-dev libpng-dev xvfb xauth fonts-liberation2 fonts-league-spartan
      pkg-config libglib2.0-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: no German locale; the number-text tests build their own"
fi
