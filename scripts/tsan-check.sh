#!/usr/bin/env bash
# ThreadSanitizer check of the threads a host runs the plug-in on: configures an
# instrumented build (build-tsan, or $TSAN_BUILD_DIR), builds only the plug-in and the
# tests that need it, and runs the tests that set parameters on one thread while another
# processes, and those that open the editor through both doors while audio plays and
# automate every parameter with the editor open. Any report fails the run
# (ThreadSanitizer's exit code).
#   bash scripts/tsan-check.sh            # JOBS=<n> to limit the build's jobs
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TSAN_BUILD_DIR:-build-tsan}
jobs=${JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# -O1 with line tables: quick to build, reports still name files and lines.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DTORVIX_SANITIZE=thread -DTORVIX_BUILD_BENCH=OFF "${launcher[@]}"
cmake --build "$build" -j"$jobs" --target test_integration test_family_plugin test_engine_modules

export QT_QPA_PLATFORM=offscreen
# Qt (not instrumented) runs image work on its own pooled threads and synchronises them
# in ways ThreadSanitizer cannot see: accesses made from modules that are not
# instrumented (their allocations included) are not checked.
# Races with the static destructors that exit() runs while a host thread is still at work
# are left aside (scripts/tsan-suppressions.txt says why).
# The runtime's own handling of dynamic thread-local blocks (those of a library loaded with
# dlopen, such as the bundle, taken by a thread's first __tls_get_addr) is left off: where
# glibc's malloc placed such a block 16 bytes past a page boundary, this runtime (GCC 12's)
# takes the 16 bytes before it for a header of glibc versions before 2.25 and clears the
# shadow of a range it reads there, which may be larger than the address space ("failed to
# allocate 0x1ec20000cc000 bytes", and the process ends with exit code 66): a matter of
# where blocks land, as in one CI run. The blocks come from the runtime's malloc, whose
# shadow is fresh anyway.
export TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1 intercept_tls_get_addr=0 suppressions=$PWD/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
# ThreadSanitizer needs the classic address-space layout on kernels with high mmap
# randomisation; setarch -R gives it to the test programs only.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
"${run[@]}" timeout 600 "$build/tests/test_integration" \
  --gtest_filter='ParameterThreads*:Processing.ProcessingFromAnotherThread:Processing.TerminateWhileActiveAndProcessing'
"${run[@]}" timeout 300 "$build/tests/test_family_plugin" --gtest_filter='RouterFixture.*'
# Every registered module type on three threads (a few hundred milliseconds each), the
# types shared out between processes that run side by side (each test runs three threads).
shards=$(( jobs > 1 ? jobs / 2 : 1 ))
pids=()
for ((i = 0; i < shards; ++i)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "${run[@]}" timeout 600 "$build/tests/test_engine_modules" \
    --gtest_filter='*ParameterThreads.*:PatchThreads.*' >"$build/module-threads-$i.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    cat "$build/module-threads-$i.log" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1
# The editor opened through both doors while audio plays, in real windows on a virtual X
# server (the editor is built only on an X display); and the product under automation with
# the editor open: every parameter automated four times a block through each door for
# TORVIX_AUTOMATION_SECONDS (60 s a door here); and the VST 2 door with the host's editor
# calls on a thread of their own while the plug-in's Qt runs in a GLib main loop; and the
# table of host threadings (scans on worker threads, parallel loading, deletes elsewhere,
# and hosts that end their process with the plug-in in it).
if command -v xvfb-run >/dev/null; then
  TORVIX_AUTOMATION_SECONDS=${TORVIX_AUTOMATION_SECONDS:-60} QT_QPA_PLATFORM=xcb "${run[@]}" timeout 600 \
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$build/tests/test_integration" --gtest_filter='EditorThreads*:EditorAutomationThreads*:*EditorHostThreads*:*HostThreadings*'
else
  echo "xvfb-run is not installed (Debian packages xvfb and xauth): the editor threads are not checked" >&2
  exit 1
fi
echo "ThreadSanitizer: no reports"
