#!/usr/bin/env bash
# Installs dependencies, builds everything and runs every test.
#
# The sanitizer checks (scripts/sanitizer-checks.sh: an ASan + UBSan + leak-checking
# build of its own and the bounded set of tests under it) run after the plain suite when
# CI=true, or when TORVIX_SANITIZE=address is set; TORVIX_SANITIZE=address-all runs the
# whole suite under the sanitizers instead of the bounded set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVIX_SANITIZE=
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600

sanitize=${TORVIX_SANITIZE:-}
if [ -z "$sanitize" ] && [ "${CI:-}" = "true" ]; then
  sanitize=address
fi
case "$sanitize" in
  "") ;;
  address) bash scripts/sanitizer-checks.sh ;;
  address-all) bash scripts/sanitizer-checks.sh --all ;;
  *) echo "TORVIX_SANITIZE: address or address-all here (got '$sanitize')" >&2; exit 2 ;;
esac
# Further sanitizer runs (a ThreadSanitizer check, for one) go here, beside the one above.
