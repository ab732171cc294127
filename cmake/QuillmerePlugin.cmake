# quillmere_add_plugin(<Deliverable> SOURCES ... CALLBACKS ... [LIBRARIES ...])
#
# Builds one node library as build/plugins/<Deliverable>.so: no "lib" prefix, hidden visibility,
# the shared binding compiled in, linked against the SDK, and a version script that exports
# XSILoadPlugin, XSIUnloadPlugin and the listed callbacks and nothing else.
function(quillmere_add_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;CALLBACKS;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set(exports "XSILoadPlugin;XSIUnloadPlugin;${P_CALLBACKS}")
  list(JOIN exports "; " export_list)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
  file(WRITE ${map} "{\n  global: ${export_list};\n  local: *;\n};\n")
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${QUILLMERE_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "$ORIGIN/../lib"
    LINK_DEPENDS ${map})
  target_link_options(${name} PRIVATE "-Wl,--version-script=${map}")
  if(NOT QUILLMERE_SANITIZED_SHARED_LIBS)
    target_link_options(${name} PRIVATE "-Wl,--no-undefined")
  endif()
  target_link_libraries(${name} PRIVATE quillmere_binding xsi_sdk quillmere_strict ${P_LIBRARIES})
  set_property(GLOBAL APPEND PROPERTY QUILLMERE_PLUGINS ${name})
endfunction()

# quillmere_add_kernels(<target> SOURCES ...): a node's algorithm as a static library that the
# plug-in, the tests and the benchmarks link. Hidden visibility, so nothing of it is exported.
function(quillmere_add_kernels name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} STATIC ${K_SOURCES})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC quillmere_common ${K_LIBRARIES} PRIVATE quillmere_strict)
endfunction()
