# torvix_vst3_bundle(<module target> <bundle name> <output folder> WHOLE <static libs>...)
# Makes a MODULE target the library of a plain VST 3 bundle:
#   <output folder>/<bundle name>.vst3/Contents/x86_64-linux/<bundle name>.so
# Only the four entry points are exported (GetPluginFactory, ModuleEntry, ModuleExit,
# VSTPluginMain); everything else stays local to the library. The listed static
# libraries are linked whole, so their static initialisers (class registrations,
# resource bundles, parameter types) all run when the library is loaded. Unresolved
# symbols fail the link instead of the host's load.
set(TORVIX_VST3_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/exports.map)

function(torvix_vst3_bundle target bundle_name output_dir)
  cmake_parse_arguments(A "" "" "WHOLE" ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${bundle_name}
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}/${bundle_name}.vst3/Contents/x86_64-linux
    LINK_DEPENDS ${TORVIX_VST3_EXPORTS_MAP})
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${TORVIX_VST3_EXPORTS_MAP}"
    "LINKER:--no-undefined")
  if(A_WHOLE)
    set(files)
    foreach(lib IN LISTS A_WHOLE)
      list(APPEND files $<TARGET_FILE:${lib}>)
    endforeach()
    # Placed before the objects; the libraries themselves follow in the normal link
    # line (with their usage requirements and dependencies, each once), where they add
    # nothing more.
    target_link_options(${target} PRIVATE "LINKER:--whole-archive" ${files} "LINKER:--no-whole-archive")
    torvix_link_items(linked ${A_WHOLE})
    target_link_libraries(${target} PRIVATE ${linked})
  endif()
endfunction()
