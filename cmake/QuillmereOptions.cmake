# Compiler settings for the project's own targets, as INTERFACE targets rather than global flags.
#
# quillmere_options: bit-reproducible single-precision maths on every build (no contraction into
#   fused multiply-adds, never fast-math) and the warnings every target gets.
# quillmere_strict: quillmere_options plus conversion warnings, for the SDK, binding, nodes and
#   host program.
add_library(quillmere_options INTERFACE)
target_compile_options(quillmere_options INTERFACE
  -ffp-contract=off -fno-fast-math
  -Wall -Wextra -Wpedantic
  $<$<BOOL:${QUILLMERE_WERROR}>:-Werror>)
# The plug-in entry points have C linkage but return the SDK's status type by value, as the
# application's ABI has it; clang warns about that pairing.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(quillmere_options INTERFACE -Wno-return-type-c-linkage)
endif()

add_library(quillmere_strict INTERFACE)
target_link_libraries(quillmere_strict INTERFACE quillmere_options)
target_compile_options(quillmere_strict INTERFACE -Wconversion -Wdouble-promotion -Wshadow)

# Named sanitizer configurations: -DCMAKE_BUILD_TYPE=Asan (address and undefined behaviour) or
# Tsan (threads).
set(CMAKE_CXX_FLAGS_ASAN
  "-O1 -g -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
  CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_MODULE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_TSAN "-O1 -g -fsanitize=thread -fno-omit-frame-pointer" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)
set(CMAKE_MODULE_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)

# Fuzzing (clang only, -DQUILLMERE_FUZZ=ON): every target of the project is built with coverage
# feedback for libFuzzer and with address and undefined-behaviour checks; the fuzz targets under
# fuzz/ add libFuzzer's driver when they link.
if(QUILLMERE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUILLMERE_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  string(APPEND CMAKE_CXX_FLAGS " -g -fno-omit-frame-pointer"
         " -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
         " -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/fuzz/coverage.ignorelist")
  foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS " -fsanitize=address,undefined")
  endforeach()
endif()

# With clang the sanitizer runtimes live in the executable (unless -shared-libsan), so a
# sanitized shared library leaves their symbols to be found at load time.
set(QUILLMERE_SANITIZED_SHARED_LIBS OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND
   (QUILLMERE_FUZZ OR CMAKE_BUILD_TYPE MATCHES "^(Asan|Tsan)$"))
  set(QUILLMERE_SANITIZED_SHARED_LIBS ON)
endif()
