# The layering check against a small tree of its own: clean, it passes; with a library
# that includes a header of one it does not link (however the include is spelt), with
# two libraries that link each other, with a library that links one of a higher layer,
# with a library whose objects need a symbol of one it does not link, or with a link
# line naming a library twice, it fails and names the fault.
#   cmake -DCHECKER=<CheckLayering.cmake> -DWORK=<scratch folder> [-DCXX=<compiler>
#         -DAR=<archiver>] -P layering_violations.cmake
# The symbol cases build two small archives and need the compiler and the archiver.
cmake_minimum_required(VERSION 3.18)
if(NOT CHECKER OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DCHECKER=<file> -DWORK=<dir> [-DCXX=<c++> -DAR=<ar>] -P layering_violations.cmake")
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

# A manifest as torvix_layering_manifest writes it (with the archives of archives.cmake
# when ARCHIVES is set).
function(write_manifest file low_deps high_deps)
  set(archives "")
  if(ARCHIVES)
    set(archives "set(TORVIX_LAYER_lib_low_ARCHIVE ${build}/low/liblow.a)
set(TORVIX_LAYER_lib_high_ARCHIVE ${build}/high/libhigh.a)
")
  endif()
  file(WRITE ${file} "${archives}set(TORVIX_LAYER_TARGETS \"lib_low;lib_high;app\")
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

# The same upward include however it is spelt: relative to the including file, in angle
# brackets, with repeated slashes or "." steps. Includes of the library's own headers
# and of files outside the tree stay free.
set(own_spellings "#include \"Low.h\"\n#include <low//Low.h>\n#include <vector>\n#include \"./Low.h\"\n")
string(APPEND own_spellings "int low() { return 1; }\n")
check(own_spellings "${own_spellings}" "" "lib_low" "high/libhigh.a low/liblow.a" TRUE "once each")
foreach(spelling "\"../high/High.h\"" "<high/High.h>" "\"high//High.h\"" "\"./../high/./High.h\""
                 "\"../low/../high/High.h\"")
  string(MAKE_C_IDENTIFIER "${spelling}" name)
  check(upward_include_${name} "#include \"low/Low.h\"\n#include ${spelling}\nint low() { return 1; }\n" ""
        "lib_low" "high/libhigh.a low/liblow.a" FALSE
        "unlinked include: lib_low: low/Low.cpp includes high/High.h of lib_high, which lib_low does not link")
endforeach()

# A library that declares what it needs of a higher one instead of including its header:
# only its symbols show it.
if(CXX AND AR)
  function(archive dir name text)
    file(WRITE ${build}/${dir}/${name}.cpp "${text}")
    execute_process(COMMAND ${CXX} -c ${build}/${dir}/${name}.cpp -o ${build}/${dir}/${name}.o RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not compile ${name}.cpp")
    endif()
    file(REMOVE ${build}/${dir}/lib${dir}.a)
    execute_process(COMMAND ${AR} qc ${build}/${dir}/lib${dir}.a ${build}/${dir}/${name}.o RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not archive ${name}.o")
    endif()
  endfunction()
  set(ARCHIVES TRUE)
  archive(high high "int low();\nint high() { return low() + 1; }\n")
  archive(low low "int low() { return 1; }\n")
  check(symbols_clean "${clean_low}" "" "lib_low" "high/libhigh.a low/liblow.a" TRUE "once each")
  archive(low low "int high();\nint low() { return high() > 1 ? 1 : 0; }\n")
  check(symbol_from_above "${clean_low}" "" "lib_low" "high/libhigh.a low/liblow.a" FALSE
        "unlinked symbol: lib_low needs high[(][)] from lib_high, which lib_low does not link")
  # A symbol that no library of the tree defines is the system's.
  archive(low low "int puts(const char*);\nint low() { return puts(\"x\"); }\n")
  check(symbol_of_the_system "${clean_low}" "" "lib_low" "high/libhigh.a low/liblow.a" TRUE "once each")
  unset(ARCHIVES)
endif()

if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
message("The layering check catches each planted fault and passes the clean tree.")
