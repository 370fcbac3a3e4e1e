#!/usr/bin/env bash
# Builds the tree with AddressSanitizer, UndefinedBehaviorSanitizer and leak checking
# (TORVIX_SANITIZE=address) in its own build folder and runs the tests under it.
#
#   bash scripts/sanitizer-checks.sh            # the bounded set (state, parsers,
#                                               # real-time, both doors)
#   bash scripts/sanitizer-checks.sh --all      # every test
#
# Environment: SANITIZE_BUILD_DIR (default build-asan), JOBS (default nproc).
# Any sanitizer report fails the test that triggered it; only leaks inside system
# libraries (Qt's offscreen platform, fontconfig, libdbus) are suppressed
# (scripts/lsan-suppressions.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${SANITIZE_BUILD_DIR:-build-asan}
jobs=${JOBS:-$(nproc)}
all=0
[ "${1:-}" = "--all" ] && all=1

# The bounded set: the plug-in state stream, the family plug-in's chunks and assignment
# files, the ".qmx" settings files (state); patch XML, the XML reader and the MIDI file reader (parsers); the
# real-time checks and both doors, through the built bundle and the wrappers (real-time,
# doors), the product editor opened and closed many times while audio runs (its
# notifications and pages) and walked through its pages and dialogs, and every way a press
# on a control ends (the kit's widgets, and the editor through both doors, its instance
# deleted while a knob is held among them). Only these test
# files are built (TORVIX_TEST_ONLY), and the ctest names below are the suites they hold.
files=(test_processor_state.cpp vst3_fakes.cpp
       AssignmentsTest.cpp AssignmentFilesTest.cpp ChunkTest.cpp
       test_patch_xml.cpp test_patch_hostile.cpp test_xml.cpp test_n4render.cpp
       test_realtime_safety.cpp test_vst2_door.cpp test_conformance_state.cpp test_conformance_vst2.cpp
       test_host_threadings.cpp
       test_zelvst2wrapper.cpp test_vst2_wrapper.cpp test_vst2_interface.cpp vst2_fixture.cpp
       test_qmx.cpp test_editor.cpp test_notifications.cpp test_page_values.cpp
       test_press_ends.cpp test_editor_gestures.cpp x_input.cpp)
targets=(test_adapters_vst3 test_adapters_vst2 test_platform_vst2 test_family_plugin test_engine_core
         test_tools_n4render test_integration test_Libs_zelPresetBrowser_src test_product_editor
         test_zoDODI_zqQtGUI)
filter='^(StateStream|ChunkFixture|AssignFixture|AssignmentFileNames|FilesFixture'
filter+='|PatchXml|PatchHostile|TextBuffer|TextField|XmlNode|XmlNumber|MidiFileNotes|PatchRenderer'
filter+='|RealtimeSafety|State|TorvixVst2|TorvixVst2Records|EntryPoint|Vst2Interface|Wrapper|ZelVst2'
filter+='|QmxFile|QmxChunk|EditorFixture|NotificationTest|Utf8BlockText|EditorWithoutDisplay|InitObject'
filter+='|ValueSets/PageValues|PageEditor|BothDoors/HostThreadings|Holders/PressEnds|PressEndsKnob|PressEndsPushButton)\.'

only=""
((all)) || only=$(IFS=';'; echo "${files[*]}")
# -O1 with line tables only: quicker to build than a full optimised build, and the
# reports still name files and lines.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVIX_SANITIZE=address \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DTORVIX_TEST_ONLY="$only"
if ((all)); then
  cmake --build "$build" -j"$jobs"
else
  cmake --build "$build" -j"$jobs" --target "${targets[@]}"
fi

export QT_QPA_PLATFORM=offscreen
# The runtime's handling of dynamic thread-local blocks (a library's loaded with dlopen, such
# as the bundle's) is left off: GCC 12's runtime takes the 16 bytes before a block that malloc
# placed 16 bytes past a page boundary for a header of glibc before 2.25, and the leak check
# then scans the range it read there and fails ("Tracer caught signal 11", "LeakSanitizer has
# encountered a fatal error"). Where blocks land follows the run's allocations, down to the
# length of the folder the tree was cloned to: in one such folder six tests failed every run.
# With it off the leak check no longer scans those blocks; the set reports no leak for that.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_init_order=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if ((all)); then
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900
else
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900 -R "$filter"
  # Hosts that end their process with instances and editors alive (each end a child
  # process of its own), and the editor's gestures through both doors, on a virtual X
  # server: without one they are skipped above. A process that loads the bundle on an X
  # display ends with Qt's data for its own thread (made when the library first reads its
  # configuration there) not given back, in every test that does so (not on the offscreen
  # platform): the gestures' run checks memory errors only.
  if command -v xvfb-run >/dev/null; then
    QT_QPA_PLATFORM=xcb timeout 900 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
      "$build/tests/test_integration" --gtest_filter='*HostThreadingsProcessEnd*'
    ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" QT_QPA_PLATFORM=xcb timeout 900 \
      xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$build/tests/test_integration" --gtest_filter='EditorGestures*'
  else
    echo "xvfb-run is not installed (Debian packages xvfb and xauth): the process ends are not checked" >&2
    exit 1
  fi
fi
