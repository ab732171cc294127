# `cmake --install` puts the SDK stand-in in place as a CMake package, for node libraries built
# outside this tree with find_package(Quillmere):
#   include/xsi/                      the SDK headers
#   include/quillmere/{host,common}/  the binding every plug-in compiles in, and the maths it uses
#   lib/libxsi_sdk.so, lib/libquillmere_binding.a
#   lib/cmake/Quillmere/              config, version, targets and quillmere_add_plugin()
# Targets: Quillmere::xsi_sdk, Quillmere::xsi_math, Quillmere::binding, Quillmere::common.
# With it the host program and the project's node libraries, so that a node built outside the tree
# is described, evaluated and simulated without a build tree:
#   bin/quillmere                     finds lib/libxsi_sdk.so beside it
#   plugins/<Library>.so              the program's default plug-in folder (<bin>/../plugins)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUILLMERE_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillmere)

set_target_properties(quillmere_binding PROPERTIES EXPORT_NAME binding)
set_target_properties(quillmere_common PROPERTIES EXPORT_NAME common)
install(TARGETS xsi_math xsi_sdk quillmere_binding quillmere_common
  EXPORT QuillmereTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/sdk/include/xsi DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(dir host common)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillmere
          FILES_MATCHING PATTERN "*.h")
endforeach()

install(EXPORT QuillmereTargets NAMESPACE Quillmere:: DESTINATION ${QUILLMERE_CONFIG_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QuillmereConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QuillmereConfig.cmake INSTALL_DESTINATION ${QUILLMERE_CONFIG_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuillmereConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/QuillmereConfig.cmake
  ${CMAKE_BINARY_DIR}/QuillmereConfigVersion.cmake
  ${CMAKE_SOURCE_DIR}/cmake/QuillmerePlugin.cmake
  DESTINATION ${QUILLMERE_CONFIG_DIR})

# The program and the node libraries find the SDK library through a path relative to themselves,
# so the prefix can move; nothing installed refers to the build tree.
set_target_properties(quillmere PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS quillmere RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
get_property(node_libraries GLOBAL PROPERTY QUILLMERE_PLUGINS)
foreach(library IN LISTS node_libraries)
  set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${library} LIBRARY DESTINATION plugins)
endforeach()
