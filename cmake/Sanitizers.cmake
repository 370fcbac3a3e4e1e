# TORVIX_SANITIZE selects an instrumented build of everything (the plug-in, tools,
# tests and benches):
#   address  AddressSanitizer and UndefinedBehaviorSanitizer, with leak checking
#   thread   ThreadSanitizer
# Empty (the default) builds without instrumentation.
set(TORVIX_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE TORVIX_SANITIZE PROPERTY STRINGS "" address thread)

if(TORVIX_SANITIZE STREQUAL "address")
  set(_torvix_san_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(TORVIX_SANITIZE STREQUAL "thread")
  set(_torvix_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TORVIX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TORVIX_SANITIZE must be empty, address or thread (got '${TORVIX_SANITIZE}')")
endif()

if(_torvix_san_flags)
  add_compile_options(${_torvix_san_flags})
  add_link_options(${_torvix_san_flags})
  add_compile_definitions(TORVIX_SANITIZER_BUILD=1)
endif()
