# The layering check against a small tree of its own: clean, it passes; with a library
# that includes a header of one it does not link, with two libraries that link each
# other, with a library that links one of a higher layer, or with a link line naming a
# library twice, it fails and names the fault.
#   cmake -DCHECKER=<CheckLayering.cmake> -DWORK=<scratch folder> -P layering_violations.cmake
cmake_minimum_required(VERSION 3.18)
if(NOT CHECKER OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DCHECKER=<file> -DWORK=<dir> -P layering_violations.cmake")
endif()
file(REMOVE_RECURSE ${WORK})
set(tree ${WORK}/tree)
set(build ${WORK}/build)

file(WRITE ${tree}/low/Low.h "#pragma once\nint low();\n")
file(WRITE ${tree}/high/High.h "#pragma once\nint high();\n")
file(WRITE ${tree}/high/High.cpp "#include \"high/High.h\"\n#include \"low/Low.h\"\nint high() { return low(); }\n")
file(WRITE ${tree}/app/main.cpp "#include \"high/High.h\"\nint main() { return high(); }\n")
set(clean_low "#include \"low/Low.h\"\nint low() { return 1; }\n")
set(upward_low "#include \"low/Low.h\"\n  #  include \"high/High.h\"\nint low() { return 1; }\n")

# A manifest as torvix_layering_manifest writes it.
function(write_manifest file low_deps high_deps)
  file(WRITE ${file} "set(TORVIX_LAYER_TARGETS \"lib_low;lib_high;app\")
set(TORVIX_LAYER_LEVELS \"low;high\")
set(TORVIX_LAYER_lib_low_LEVEL low)
set(TORVIX_LAYER_lib_high_LEVEL high)
set(TORVIX_LAYER_lib_low_TYPE STATIC_LIBRARY)
set(TORVIX_LAYER_lib_low_SOURCES \"low/Low.h;low/Low.cpp\")
set(TORVIX_LAYER_lib_low_DEPS \"${low_deps}\")
set(TORVIX_LAYER_lib_high_TYPE STATIC_LIBRARY)
set(TORVIX_LAYER_lib_high_SOURCES \"high/High.h;high/High.cpp\")
set(TORVIX_LAYER_lib_high_DEPS \"${high_deps}\")
set(TORVIX_LAYER_app_TYPE EXECUTABLE)
set(TORVIX_LAYER_app_SOURCES \"app/main.cpp\")
set(TORVIX_LAYER_app_DEPS \"lib_high\")
")
endfunction()

function(write_link_line libraries)
  file(WRITE ${build}/build.ninja "build app: CXX_EXECUTABLE_LINKER__app_Release app/main.cpp.o
  LINK_FLAGS = -Wl,--whole-archive low/liblow.a high/libhigh.a -Wl,--no-whole-archive
  LINK_LIBRARIES = ${libraries} -lpthread
")
endfunction()

set(failures)
# case name, Low.cpp text, lib_low's links, lib_high's links, link line, expected result,
# expected text
function(check name low_text low_deps high_deps link_line expect_ok expect_text)
  file(WRITE ${tree}/low/Low.cpp "${low_text}")
  write_manifest(${WORK}/${name}.cmake "${low_deps}" "${high_deps}")
  write_link_line("${link_line}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${WORK}/${name}.cmake -DSOURCE_ROOT=${tree}
                          -DBUILD_ROOT=${build} -P ${CHECKER}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  if(expect_ok AND NOT rc EQUAL 0)
    list(APPEND failures "${name}: the check failed on a clean tree:\n${text}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    list(APPEND failures "${name}: the check passed a planted fault:\n${text}")
  elseif(NOT text MATCHES "${expect_text}")
    list(APPEND failures "${name}: expected output matching '${expect_text}', got:\n${text}")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

check(clean "${clean_low}" "" "lib_low" "high/libhigh.a low/liblow.a" TRUE "once each")
check(upward_include "${upward_low}" "" "lib_low" "high/libhigh.a low/liblow.a" FALSE
      "unlinked include: lib_low: low/Low.cpp includes high/High.h of lib_high, which lib_low does not link")
check(link_cycle "${clean_low}" "lib_high" "lib_low" "high/libhigh.a low/liblow.a" FALSE
      "link cycle: lib_low -> lib_high -> lib_low")
check(upward_link "${clean_low}" "lib_high" "" "low/liblow.a high/libhigh.a" FALSE
      "upward link: lib_low [(]layer low[)] links lib_high, in the layer high")
check(repeated_library "${clean_low}" "" "lib_low" "high/libhigh.a low/liblow.a high/libhigh.a" FALSE
      "repeated library: app lists libhigh.a more than once")
# A whole-archive group in the dependency line itself is left out of the count.
check(whole_archive_group "${clean_low}" "" "lib_low"
      "-Wl,--whole-archive high/libhigh.a -Wl,--no-whole-archive high/libhigh.a low/liblow.a" TRUE "once each")

if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
message("The layering check catches each planted fault and passes the clean tree.")
