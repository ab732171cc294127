# quillmere_add_kernels(<target> SOURCES ... [LIBRARIES ...]): a node's algorithm as a static
# library that the plug-in, the tests and the benchmarks link. Hidden visibility, so nothing of it
# is exported.
function(quillmere_add_kernels name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} STATIC ${K_SOURCES})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC quillmere_common ${K_LIBRARIES} PRIVATE quillmere_strict)
endfunction()
