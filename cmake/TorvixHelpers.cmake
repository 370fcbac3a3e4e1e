# Warnings for our own code only.
set(TORVIX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-multichar)

# Precompiled standard headers: most of a translation unit's compile time here is spent
# parsing the same standard (and test framework) headers, so every library and test
# program parses them once. TORVIX_PCH=OFF builds without them.
option(TORVIX_PCH "Precompile the common standard headers" ON)
set(TORVIX_PCH_HEADERS <algorithm> <atomic> <cmath> <cstdint> <cstring> <memory> <string> <vector>)
set(TORVIX_TEST_PCH_HEADERS ${TORVIX_PCH_HEADERS} <gtest/gtest.h>)
# torvix_precompile(<target> <source count> <headers>...): a target of a few files gains
# nothing from it (the precompiled header costs about as much as parsing them).
function(torvix_precompile target count)
  if(TORVIX_PCH AND count GREATER_EQUAL 4)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# The meta-object compiler runs only for targets whose own files declare Qt meta-objects
# (most libraries here have none, and an empty moc step still costs a scan and a compile).
function(torvix_automoc target)
  foreach(f IN LISTS ARGN)
    if(f MATCHES "\\.(h|cpp)$")
      file(STRINGS ${f} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
      if(hits)
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
        return()
      endif()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

# torvix_link_items(<out> <items>...): the link items without those that another item
# already brings in. CMake keeps a target's own link items in the order given and names
# a library again wherever a later item needs it, so an executable or module that lists a
# library beside one that depends on it would name it twice; with these items its link
# line names each library once.
function(_torvix_reaches from to out)
  set(seen)
  set(todo ${from})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(links ${t} LINK_LIBRARIES)
    if(links)
      if(to IN_LIST links)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
      list(APPEND todo ${links})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(torvix_link_items out)
  set(kept)
  foreach(item IN LISTS ARGN)
    set(brought FALSE)
    foreach(other IN LISTS ARGN)
      if(NOT other STREQUAL item)
        _torvix_reaches(${other} ${item} brought)
        if(brought)
          break()
        endif()
      endif()
    endforeach()
    if(NOT brought AND NOT item IN_LIST kept)
      list(APPEND kept ${item})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# torvix_library(<name> [DEPS <targets>...])
# Builds every .cpp of the calling folder (not its sub-folders) into a static library.
function(torvix_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  set(has_cpp FALSE)
  foreach(f IN LISTS srcs)
    if(f MATCHES "\\.cpp$")
      set(has_cpp TRUE)
    endif()
  endforeach()
  if(NOT has_cpp)
    return() # folder not populated yet
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TORVIX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  list(LENGTH cpps count)
  torvix_precompile(${name} ${count} ${TORVIX_PCH_HEADERS})
  torvix_automoc(${name} ${srcs})
endfunction()

# TORVIX_TEST_ONLY: empty (the default) builds every test file. Otherwise a list of test
# file names: each test executable is built from those of its files only, and one left
# without any is not made (scripts/sanitizer-checks.sh builds its bounded set this way).
set(TORVIX_TEST_ONLY "" CACHE STRING "Test files to build (names, ';'-separated); empty for all")

# torvix_test(<folder> [DEPS <targets>...])
# One GoogleTest executable per folder under tests/, run by ctest.
function(torvix_test folder)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(TORVIX_TEST_ONLY)
    set(kept)
    foreach(f IN LISTS srcs)
      get_filename_component(n ${f} NAME)
      if(n IN_LIST TORVIX_TEST_ONLY)
        list(APPEND kept ${f})
      endif()
    endforeach()
    set(srcs ${kept})
  endif()
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" exe "test_${folder}")
  add_executable(${exe} ${srcs})
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${exe} PRIVATE ${TORVIX_WARNINGS})
  # Test programs' own code is compiled for a quick build (most of their time is spent in
  # the libraries they drive, which keep the release optimisation).
  target_compile_options(${exe} PRIVATE -O1)
  list(LENGTH srcs count)
  torvix_precompile(${exe} ${count} ${TORVIX_TEST_PCH_HEADERS})
  torvix_automoc(${exe} ${srcs})
  # Tests that read the source copy of a resource find it here (not through __FILE__,
  # which a compiler cache may turn into a relative path).
  target_compile_definitions(${exe} PRIVATE TORVIX_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  torvix_link_items(deps ${A_DEPS})
  target_link_libraries(${exe} PRIVATE ${deps} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${exe}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()
