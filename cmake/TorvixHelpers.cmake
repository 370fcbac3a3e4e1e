# Warnings for our own code only.
set(TORVIX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-multichar)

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
  # Tests that read the source copy of a resource find it here (not through __FILE__,
  # which a compiler cache may turn into a relative path).
  target_compile_definitions(${exe} PRIVATE TORVIX_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${exe} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${exe}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()
