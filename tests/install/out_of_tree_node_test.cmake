# Run by ctest with cmake -P; see CMakeLists.txt for the variables it gets.

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: got '${actual}', expected '${expected}'")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The SDK stands below the project: its headers include only each other.
file(GLOB sdk_headers ${prefix}/include/xsi/*.h)
foreach(header IN LISTS sdk_headers)
  file(STRINGS ${header} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "^#include \"xsi/")
      message(FATAL_ERROR "${header} reaches outside the SDK: ${line}")
    endif()
  endforeach()
endforeach()

set(configure ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
    -DCMAKE_MODULE_LINKER_FLAGS=${LINKER_FLAGS})
if(CXX_LAUNCHER)
  list(APPEND configure -DCMAKE_CXX_COMPILER_LAUNCHER=${CXX_LAUNCHER})
endif()
run("configure the example" ${configure})
run("build the example" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
set(plugins ${WORK_DIR}/build/plugins)

# Only the entry points and the node's callback leave the library.
run("nm" ${NM} -D --defined-only ${plugins}/StrandOffset.so)
string(REGEX MATCHALL "[^ \n]+ [A-Za-z] ([A-Za-z_][A-Za-z0-9_]*)" rows "${output}")
set(exported)
foreach(row IN LISTS rows)
  string(REGEX REPLACE ".* ([A-Za-z_][A-Za-z0-9_]*)$" "\\1" symbol "${row}")
  list(APPEND exported ${symbol})
endforeach()
list(SORT exported)
expect_equal("exported symbols" "${exported}"
             "Strand_Offset_Evaluate;XSILoadPlugin;XSIUnloadPlugin")

# The installed program, not the build tree's: it finds the SDK library in the prefix.
set(quillmere ${prefix}/bin/quillmere)
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${quillmere}
     RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved
     PRE_INCLUDE_REGEXES "^libxsi_sdk" PRE_EXCLUDE_REGEXES ".*")
cmake_path(NORMAL_PATH resolved)
expect_equal("the installed program's SDK library" "${resolved}" "${prefix}/lib/libxsi_sdk.so")
expect_equal("libraries the installed program does not find" "${unresolved}" "")

# With its default plug-in folder, the program describes the project's installed node libraries.
run("describe the installed nodes" ${quillmere} describe --json)
string(JSON count LENGTH "${output}" plugins)
set(installed)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON library GET "${output}" plugins ${i} library)
    list(APPEND installed ${library})
  endforeach()
endif()
list(JOIN installed "," installed)
expect_equal("installed node libraries" "${installed}" "${INSTALLED_NODES}")

run("describe" ${quillmere} describe --plugins ${plugins} --json)
string(JSON library GET "${output}" plugins 0 library)
string(JSON node GET "${output}" plugins 0 nodes 0 name)
string(JSON author GET "${output}" plugins 0 author)
string(JSON callbacks GET "${output}" plugins 0 callbacks)
string(JSON unload GET "${output}" plugins 0 unload_log 0 message)
expect_equal("library" "${library}" "StrandOffset.so")
expect_equal("node" "${node}" "Strand_Offset")
expect_equal("author" "${author}" "Tervalon")
string(REGEX REPLACE "[ \n]" "" callbacks "${callbacks}")
expect_equal("callbacks" "${callbacks}" "[\"Strand_Offset_Evaluate\"]")
expect_equal("unload log" "${unload}" "Strand Offset Plugin has been unloaded.")

run("eval" ${quillmere} eval --plugins ${plugins} ${EXAMPLE_DIR}/case.json)
file(READ ${EXPECTED} expected)
string(STRIP "${output}" output)
string(STRIP "${expected}" expected)
expect_equal("eval result" "${output}" "${expected}")
