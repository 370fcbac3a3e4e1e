#!/usr/bin/env bash
# Installs dependencies, builds everything and runs every test.
#
# The sanitizer checks run after the plain suite: scripts/sanitizer-checks.sh (an ASan +
# UBSan + leak-checking build of its own and the bounded set of tests under it) and
# scripts/tsan-check.sh (a ThreadSanitizer build and the tests that set parameters on
# one thread while another processes). Each is a build of its own, so with CI=true they
# run on machines of at least 4 cores, where the whole run stays within its time
# budget; on smaller machines they are left to a developer (the run says so).
# TORVIX_SANITIZE=address (or address-all: every test under the sanitizers) or thread
# asks for one explicitly; TORVIX_SANITIZE=none skips them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
# CI builds no benchmarks (the main job does); everything else is built and tested.
bench=ON
[ "${CI:-}" = "true" ] && bench=OFF
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVIX_SANITIZE= -DTORVIX_BUILD_BENCH=$bench
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600

sanitize=${TORVIX_SANITIZE:-}
if [ -z "$sanitize" ] && [ "${CI:-}" = "true" ]; then
  if [ "$(nproc)" -ge 4 ]; then
    sanitize=both
  else
    echo "Sanitizer checks skipped on a $(nproc)-core machine (time budget): run"
    echo "scripts/sanitizer-checks.sh and scripts/tsan-check.sh to check by hand."
  fi
fi
case "$sanitize" in
  ""|none) ;;
  address) bash scripts/sanitizer-checks.sh ;;
  address-all) bash scripts/sanitizer-checks.sh --all ;;
  thread) bash scripts/tsan-check.sh ;;
  both) bash scripts/sanitizer-checks.sh && bash scripts/tsan-check.sh ;;
  *) echo "TORVIX_SANITIZE: none, address, address-all, thread or both (got '$sanitize')" >&2; exit 2 ;;
esac
