# quillmere_add_plugin(<Deliverable> SOURCES ... CALLBACKS ... [LIBRARIES ...])
#
# Builds one node library as <Deliverable>.so in the plug-in folder (QUILLMERE_PLUGIN_DIR when
# set, else <build>/plugins): no "lib" prefix, hidden visibility, the shared binding compiled in,
# linked against the SDK, single-precision maths kept bit-reproducible (no fused multiply-adds,
# no fast-math), and a version script that exports XSILoadPlugin, XSIUnloadPlugin and the listed
# callbacks and nothing else. The same function serves the project's own build and, installed
# with the SDK package, plug-ins built against find_package(Quillmere).
function(quillmere_add_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;CALLBACKS;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set(exports "XSILoadPlugin;XSIUnloadPlugin;${P_CALLBACKS}")
  list(JOIN exports "; " export_list)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
  file(WRITE ${map} "{\n  global: ${export_list};\n  local: *;\n};\n")
  set(plugin_dir ${QUILLMERE_PLUGIN_DIR})
  if(NOT plugin_dir)
    set(plugin_dir ${CMAKE_BINARY_DIR}/plugins)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${plugin_dir}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${map})
  target_compile_options(${name} PRIVATE -ffp-contract=off -fno-fast-math)
  target_link_options(${name} PRIVATE "-Wl,--version-script=${map}" "-Wl,--no-undefined")
  target_link_libraries(${name} PRIVATE Quillmere::binding ${P_LIBRARIES})
  if(TARGET quillmere_strict)
    # Inside the project's own build: its warnings, and the SDK found beside the plug-in folder.
    target_link_libraries(${name} PRIVATE quillmere_strict)
    set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN/../lib")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUILLMERE_PLUGINS ${name})
endfunction()
