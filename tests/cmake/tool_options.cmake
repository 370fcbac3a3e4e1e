# A command-line tool's options: --help and -h print the usage, and an unknown option or a
# wrong number of arguments is an error (status 2, with the usage); none of them writes
# anything into the working folder.
#   cmake -DPROGRAM=<tool> -DNAME=<its name in the usage> -DWORK=<scratch folder> -P tool_options.cmake
cmake_minimum_required(VERSION 3.18)
if(NOT PROGRAM OR NOT NAME OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DPROGRAM=<program> -DNAME=<name> -DWORK=<dir> -P tool_options.cmake")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

set(failures)
# arguments (";"-separated), expected exit code, expected output (stdout and stderr)
function(run args code text)
  execute_process(COMMAND ${PROGRAM} ${args} WORKING_DIRECTORY ${WORK} TIMEOUT 60
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "${code}")
    list(APPEND failures "'${args}': exit ${rc}, expected ${code}:\n${out}${err}")
  elseif(NOT "${out}${err}" MATCHES "${text}")
    list(APPEND failures "'${args}': expected output matching '${text}', got:\n${out}${err}")
  endif()
  file(GLOB left ${WORK}/*)
  if(left)
    list(APPEND failures "'${args}' wrote ${left}")
    file(REMOVE_RECURSE ${left})
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

run("--help" 0 "^usage: ${NAME}")
run("-h" 0 "^usage: ${NAME}")
run("--bogus" 2 "unknown option --bogus\nusage: ${NAME}")
run("-x;target" 2 "unknown option -x")
run("target;--help" 0 "^usage: ${NAME}")
run("" 2 "usage: ${NAME}")
run("one;two" 2 "usage: ${NAME}")

if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
message("${NAME}'s options print the usage or fail, and write nothing.")
