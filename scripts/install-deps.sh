#!/usr/bin/env bash
# Installs the build and test dependencies from Debian's packages. "locales" carries the
# locale sources from which a test builds a decimal-comma locale of its own.
set -euo pipefail
pkgs=(build-essential cmake ninja-build qtbase5-dev libboost-dev libgtest-dev
      libbenchmark-dev juce-modules-source locales)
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
