# Checks that the libraries depend one way only (see TorvixLayering.cmake):
#   cmake -DMANIFEST=<targets.cmake> -DSOURCE_ROOT=<source tree> [-DBUILD_ROOT=<build tree>]
#         -P CheckLayering.cmake
# Prints every link cycle, include of an unlinked library and repeated library of a link
# line, and fails when there is one.
cmake_minimum_required(VERSION 3.18)
include(${CMAKE_CURRENT_LIST_DIR}/TorvixLayering.cmake)
if(NOT MANIFEST OR NOT SOURCE_ROOT)
  message(FATAL_ERROR "usage: cmake -DMANIFEST=<file> -DSOURCE_ROOT=<dir> [-DBUILD_ROOT=<dir>] -P CheckLayering.cmake")
endif()
if(NOT EXISTS ${MANIFEST})
  message(FATAL_ERROR "no target manifest at ${MANIFEST} (configure the build first)")
endif()
torvix_layering_check(${MANIFEST} ${SOURCE_ROOT} "${BUILD_ROOT}" ok)
if(NOT ok)
  message(FATAL_ERROR "The libraries do not depend one way only (see above).")
endif()
message("Every library links only the libraries below it, once each.")
