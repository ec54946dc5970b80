# Build rules shared by every folder: one static library per source folder,
# one test executable per test folder, sources picked up by glob.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# Sanitizer builds keep assertions (Debug, then -O1 below); other builds are
# optimised with -O2.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  if(QUILLON_SANITIZE)
    set(CMAKE_BUILD_TYPE Debug CACHE STRING "" FORCE)
  else()
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
  endif()
endif()

find_program(QUILLON_CCACHE ccache)
if(QUILLON_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QUILLON_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QUILLON_CCACHE})
endif()

# Reproducible floating point, plain x86-64 baseline.
add_compile_options(-ffp-contract=off -fno-strict-aliasing)

if(QUILLON_SANITIZE)
  set(QUILLON_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${QUILLON_SAN_FLAGS} -O1 -g)
  add_link_options(${QUILLON_SAN_FLAGS})
  add_compile_definitions(QUILLON_ASAN=1)
endif()

# Fuzz builds (clang only, never in CI): every library is instrumented for
# libFuzzer and built with the sanitizers; the ZSL heap poisons its headers
# as in the sanitized test build.
if(QUILLON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLON_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  set(QUILLON_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${QUILLON_FUZZ_FLAGS} -O1 -g)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(QUILLON_ASAN=1)
endif()

# Flags for the project's own code (not for third-party sources).
set(QUILLON_PROJECT_FLAGS -Wall -Wextra -fexec-charset=CP932)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang knows no execution character set but UTF-8. It builds only the fuzz
  # targets, whose parsers do not depend on the bytes of the engine's texts.
  set(QUILLON_PROJECT_FLAGS -Wall -Wextra)
endif()

# quillon_library(<name> [DEPS <libs...>]): a static library of every .cpp in
# the current folder.
function(quillon_library name)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QUILLON_PROJECT_FLAGS})
  if(Q_DEPS)
    target_link_libraries(${name} PUBLIC ${Q_DEPS})
  endif()
endfunction()

# quillon_tests(<name> DEPS <libs...>): one GoogleTest executable of every
# .cpp in the current test folder; each test case becomes one CTest test.
function(quillon_tests name)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${QUILLON_PROJECT_FLAGS})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QUILLON_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()

# quillon_embed_file(<target> <file> <symbol>): builds the file's bytes into
# the target as `extern const unsigned char <symbol>[]` with
# `extern const size_t <symbol>_size` (the stand-in for a module resource,
# such as the patch program's icon). Re-run when the file changes.
function(quillon_embed_file target file symbol)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Sixteen bytes a line (CMake's expressions have no counted repeats).
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  file(WRITE ${out}.new "// Generated from ${file}; do not edit.\n#include <cstddef>\n"
       "extern const unsigned char ${symbol}[] = {\n${bytes}\n};\n"
       "extern const size_t ${symbol}_size = ${size};\n")
  file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
  target_sources(${target} PRIVATE ${out})
endfunction()
