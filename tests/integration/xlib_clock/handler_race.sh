#!/usr/bin/env bash
# Figures of the handler-racing host (test_late_qt_application.cpp, raceHandler()): a plain
# host whose main thread sets an X error handler that keeps it going while a scan thread makes
# the first instance, run until RUNS runs set it 0 to 5 ms before Qt replaced Xlib's handler
# with its own (a run that set it elsewhere is printed and not counted; at most 8 x RUNS
# runs). Each run sets it a while after Qt began to open its X connection: the start of the
# 5 ms span that held the most of the times from that opening to Qt's handler in the runs
# before. Counts the runs that end with the host's handler in force (the others end in Xlib's
# default handler at the host's next X error).
#
#   xvfb-run -a tests/integration/xlib_clock/handler_race.sh BUILD_DIR [RUNS] [BUSY_PER_CORE] [BUNDLE]
#
# BUSY_PER_CORE busy loops per core run beside it (default 3), stopped at the end; BUNDLE is
# another plug-in bundle to run the host with (default: the build's).
set -uo pipefail
build=${1:?build folder}
runs=${2:-40}
busy=${3:-3}
bundle=${4:-}
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run under xvfb-run" >&2; exit 2; }
exe="$build/tests/test_integration"
clock="$build/tests/libtorvix_xlib_clock.so"
[ -x "$exe" ] && [ -f "$clock" ] || { echo "build test_integration and torvix_xlib_clock in $build" >&2; exit 2; }

pids=()
stop_busy() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap stop_busy EXIT
for ((i = 0; i < busy * $(nproc); ++i)); do
  (while :; do :; done) &
  pids+=($!)
done

opens=() # milliseconds from Qt's opening of its connection to its handlers, each run so far
# The start of the 5 ms span that holds the most of them (15 before any).
densest() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1}
    END {
      best = 15; most = 0; j = 1
      for (i = 1; i <= NR; ++i) {
        while (j <= NR && v[j] <= v[i] + 5) ++j
        if (j - i > most) { most = j - i; best = v[i] }
      }
      print best
    }'
}
figure() { awk -v n="$1" '$1 == "figure" && $2 == n {print $3}' <<<"$2"; }

counted=0 kept=0 attempts=0
while ((counted < runs && attempts < 8 * runs)); do
  attempts=$((attempts + 1))
  after=$(densest "${opens[@]}")
  out=$(env TORVIX_LATE_APP_ROW="0 13" TORVIX_LATE_APP_AFTER_OPEN_MS="$after" QT_QPA_PLATFORM=xcb \
          ${bundle:+TORVIX_LATE_APP_BUNDLE="$bundle"} LD_PRELOAD="$clock" \
          "$exe" --gtest_filter=LateHost.Runs 2>&1)
  after_opening=$(figure set_after_opening_began_ms "$out")
  before_handler=$(figure set_before_qt_handler_ms "$out")
  at_end=$(figure handler_at_end "$out")
  survived=$(figure x_error_survived "$out")
  [ -n "$survived" ] || survived="no (ended: $(grep -m1 -o 'X Error of failed request.*' <<<"$out" || echo '?'))"
  if [ -z "$before_handler" ]; then
    echo "run $attempts: no figures"
    continue
  fi
  opens+=($(awk -v h="$before_handler" -v a="$after_opening" 'BEGIN {print h + a}'))
  inside=$(awk -v h="$before_handler" 'BEGIN {print (h >= 0 && h <= 5) ? 1 : 0}')
  line="set ${before_handler} ms before Qt's handler, ${after_opening} ms after Qt began to open its connection; in force at the end: ${at_end}; an X error of the host's survived: ${survived}"
  if ((inside)); then
    counted=$((counted + 1))
    [ "$at_end" = "host's" ] && kept=$((kept + 1))
    echo "run $attempts [$counted]: $line"
  else
    echo "run $attempts (not counted): $line"
  fi
done
echo "load: $busy busy loops per core on $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "the host's handler in force at the end: $kept of $counted runs that set it 0 to 5 ms before Qt's ($attempts runs)"
