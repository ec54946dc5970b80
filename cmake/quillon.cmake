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

# Compiler cache, shared by every build of these sources on the machine: a
# fresh clone in another folder (as CI makes) hits what the developer's own
# build compiled. Paths under the repository root are made relative (base
# directory; -ffile-prefix-map for debug info and __FILE__) and the working
# directory is left out of the hash. CCACHE_DIR, when set at configure time,
# names the cache; CCACHE_DISABLE=1 at build time turns it off. Each
# build folder logs its own hits and misses (ccache.log) for scripts/test.sh.
option(QUILLON_USE_CCACHE "Compile through ccache when it is installed" ON)
option(QUILLON_TEST_PCH "Precompile the headers common to the tests" ON)
set(QUILLON_CCACHE_MAXSIZE 5G CACHE STRING "Size limit of the compiler cache")
find_program(QUILLON_CCACHE_PROGRAM ccache)
if(QUILLON_USE_CCACHE AND QUILLON_CCACHE_PROGRAM)
  set(launcher /usr/bin/env)
  if(DEFINED ENV{CCACHE_DIR})
    list(APPEND launcher CCACHE_DIR=$ENV{CCACHE_DIR})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    list(APPEND launcher CCACHE_DIR=$ENV{XDG_CACHE_HOME}/ccache)
  elseif(DEFINED ENV{HOME})
    list(APPEND launcher CCACHE_DIR=$ENV{HOME}/.cache/ccache)
  endif()
  list(APPEND launcher CCACHE_MAXSIZE=${QUILLON_CCACHE_MAXSIZE}
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
      CCACHE_STATSLOG=${CMAKE_BINARY_DIR}/ccache.log
      ${QUILLON_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

# Reproducible floating point, plain x86-64 baseline.
add_compile_options(-ffp-contract=off -fno-strict-aliasing)

# The sanitized build fills every automatic variable with a pattern
# (0xFE bytes) that the code did not initialise, so a read of one behaves
# the same in every run: a pointer made of it faults, a count or size made
# of it is huge, where stack memory that happens to hold zeros would hide
# the fault.
if(QUILLON_SANITIZE)
  set(QUILLON_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  # Line tables only (-g1), compressed (-gz): a sanitizer report or a
  # backtrace needs file and line, not the types and variables of full
  # debug information, which made each test executable 500-650 MB.
  add_compile_options(${QUILLON_SAN_FLAGS} -O1 -g1 -gz -ftrivial-auto-var-init=pattern)
  add_link_options(${QUILLON_SAN_FLAGS} -gz)
  # Test executables linked at a fixed address: a position-independent one
  # carries a dynamic relocation for every pointer in the sanitizers' check
  # records (a third of a test executable).
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  add_compile_definitions(QUILLON_ASAN=1)
  # Thin archives: the libraries name their objects instead of holding a
  # second copy of them (this build is never installed).
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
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
# CI's builds (scripts/build.sh's sanitized and optimised test builds) turn
# every warning into an error, so that a new one fails CI.
option(QUILLON_WERROR "Warnings in the project's own code are errors" OFF)
if(QUILLON_WERROR)
  list(APPEND QUILLON_PROJECT_FLAGS -Werror)
endif()

# quillon_system_modules(<prefix> <modules...>): the pkg-config modules as
# the imported target PkgConfig::<prefix>, recorded for the installed
# package (cmake/quillon_install.cmake), which a program links with them.
# Global: the test executables' shared engine passes it on from tests/.
macro(quillon_system_modules prefix)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QUILLON_SYSTEM_MODULES ${ARGN})
endmacro()

# quillon_system_library(<variable> <name>): a system library without a
# pkg-config module, found into the cache variable and recorded for the
# installed package.
function(quillon_system_library variable name)
  find_library(${variable} ${name} REQUIRED)
  set_property(GLOBAL APPEND PROPERTY QUILLON_SYSTEM_LIBRARIES ${name})
endfunction()

# The sanitized build's test executables link the engine as one shared
# library (quillon_test_engine below) instead of each holding its own copy
# of every static library: about fifty copies of the engine's code and line
# tables made build/bin/ most of the build folder, and each link was the
# whole engine's. The static libraries are still built and installed as
# they are; only their objects are position-independent in such a build.
set(quillon_shared_test_engine_default OFF)
if(QUILLON_SANITIZE AND QUILLON_TESTS)
  set(quillon_shared_test_engine_default ON)
endif()
option(QUILLON_SHARED_TEST_ENGINE "Test executables link the engine as one shared library"
       ${quillon_shared_test_engine_default})

# quillon_library(<name> [DEPS <libs...>]): a static library of every .cpp in
# the current folder, installed with the package.
function(quillon_library name)
  # SUBDIRS: further folders of the same library (sources in subfolders by
  # role). EXCLUDE: files of the folder that another library compiles.
  cmake_parse_arguments(Q "SYSTEM_LAYER" "" "DEPS;SUBDIRS;EXCLUDE" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir IN LISTS Q_SUBDIRS)
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${patterns})
  foreach(file IN LISTS Q_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  add_library(${name} STATIC ${srcs})
  set_property(GLOBAL APPEND PROPERTY QUILLON_LIBRARIES ${name})
  if(QUILLON_SHARED_TEST_ENGINE)
    # Its objects also go into the test executables' shared engine.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QUILLON_PROJECT_FLAGS})
  if(QUILLON_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # One false warning of GCC with the pattern fill, in libstdc++'s hash
    # table (see the file).
    target_compile_options(${name} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/sanitized_std_prelude.h>)
  endif()
  if(Q_DEPS)
    target_link_libraries(${name} PUBLIC ${Q_DEPS})
  endif()
endfunction()

# The test files' common headers, precompiled once for every test
# executable: parsing GoogleTest costs each test file some seconds.
function(quillon_test_pch)
  if(TARGET quillon_test_pch)
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/quillon_test_pch.cpp)
  file(WRITE ${src}.new "// Owner of the test executables' precompiled headers.\n")
  file(COPY_FILE ${src}.new ${src} ONLY_IF_DIFFERENT)
  add_library(quillon_test_pch OBJECT ${src})
  target_include_directories(quillon_test_pch PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(quillon_test_pch PRIVATE ${QUILLON_PROJECT_FLAGS})
  target_link_libraries(quillon_test_pch PRIVATE GTest::gtest Threads::Threads)
  target_precompile_headers(quillon_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <cstdint> <cstring> <filesystem> <fstream> <functional>
    <map> <memory> <set> <sstream> <string> <thread> <vector>)
endfunction()

# quillon_test_unity_groups(<name> <sources...>): the executable compiles
# its test files about eight to a translation unit (each file keeps its
# names in a namespace of its own). A file's group comes from a hash of its
# name, so a file added or removed changes one group's object, not every
# group after it in the list.
set(QUILLON_TEST_FILES_PER_UNIT 8 CACHE STRING "Test files compiled together in one translation unit (1: each alone)")
function(quillon_test_unity_groups name)
  list(LENGTH ARGN files)
  math(EXPR groups "(${files} + ${QUILLON_TEST_FILES_PER_UNIT} - 1) / ${QUILLON_TEST_FILES_PER_UNIT}")
  if(QUILLON_TEST_FILES_PER_UNIT LESS 2 OR groups LESS 1)
    return()
  endif()
  # A call of its own for a set of sources beside the folder's (its first
  # file's folder names its groups).
  list(GET ARGN 0 first)
  get_filename_component(folder ${first} DIRECTORY)
  get_filename_component(folder ${folder} NAME)
  foreach(src ${ARGN})
    get_filename_component(stem ${src} NAME_WE)
    string(MD5 hash ${stem})
    string(SUBSTRING ${hash} 0 6 hex)
    math(EXPR group "0x${hex} % ${groups}")
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${name}_${folder}_${group})
  endforeach()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# quillon_test_engine(): the shared library quillon_test_engine made of
# every engine library whole (each object, as a program linking the
# installed package gets each object the registrar anchors name: the
# classes made by name register themselves from static constructors, which
# nothing else names), with the system libraries they link.
function(quillon_test_engine)
  if(TARGET quillon_test_engine OR NOT QUILLON_SHARED_TEST_ENGINE)
    return()
  endif()
  get_property(libraries GLOBAL PROPERTY QUILLON_LIBRARIES)
  get_property(objects GLOBAL PROPERTY QUILLON_OBJECT_LIBRARIES)
  set(src ${CMAKE_BINARY_DIR}/quillon_test_engine.cpp)
  file(WRITE ${src}.new "// The test executables' shared engine: the engine libraries linked whole.\n")
  file(COPY_FILE ${src}.new ${src} ONLY_IF_DIFFERENT)
  add_library(quillon_test_engine SHARED ${src})
  set_target_properties(quillon_test_engine PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_include_directories(quillon_test_engine PUBLIC ${PROJECT_SOURCE_DIR})
  set(archives "")
  foreach(library IN LISTS libraries)
    list(APPEND archives $<TARGET_FILE:${library}>)
  endforeach()
  # Every object of every archive; the libraries linked again after that
  # bring their system libraries and make the engine relink when one
  # changes. Privately: an executable that linked them too would take a
  # second copy of whatever the shared engine did not define.
  string(JOIN " " archives ${archives})
  target_link_options(quillon_test_engine PRIVATE "SHELL:-Wl,--whole-archive ${archives} -Wl,--no-whole-archive")
  target_link_libraries(quillon_test_engine PRIVATE ${objects} ${libraries})
  # What the libraries pass on beside each other (the system libraries
  # their headers or callers use) the shared engine passes on in turn.
  set(passed "")
  set(seen "")
  set(pending ${libraries} ${objects})
  while(pending)
    list(POP_FRONT pending library)
    if(library IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${library})
    get_target_property(linked ${library} INTERFACE_LINK_LIBRARIES)
    if(NOT linked)
      continue()
    endif()
    foreach(item IN LISTS linked)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" name "${item}")
      if(name IN_LIST libraries OR name IN_LIST objects)
        list(APPEND pending ${name})
      elseif(NOT item IN_LIST passed)
        list(APPEND passed "${item}")
      endif()
    endforeach()
  endwhile()
  target_link_libraries(quillon_test_engine INTERFACE ${passed})
endfunction()

# quillon_test_deps(<variable> <libs...>): the libraries a test target links:
# with the shared engine, the engine's own libraries become that one.
function(quillon_test_deps variable)
  if(NOT QUILLON_SHARED_TEST_ENGINE)
    set(${variable} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  quillon_test_engine()
  get_property(libraries GLOBAL PROPERTY QUILLON_LIBRARIES)
  get_property(objects GLOBAL PROPERTY QUILLON_OBJECT_LIBRARIES)
  set(deps "")
  set(engine OFF)
  foreach(item IN LISTS ARGN)
    if(item IN_LIST libraries OR item IN_LIST objects)
      set(engine ON)
    else()
      list(APPEND deps ${item})
    endif()
  endforeach()
  if(engine)
    list(PREPEND deps quillon_test_engine)
  endif()
  set(${variable} ${deps} PARENT_SCOPE)
endfunction()

# quillon_tests(<name> [SYSTEM_LAYER] [STATIC_ENGINE] DEPS <libs...>): one GoogleTest executable of every
# .cpp in the current test folder, run as a few CTest tests (shards).
# STATIC_ENGINE: it links the static libraries of DEPS even where the other
# executables link the shared engine (its cases are about a program
# without the libraries above them).
function(quillon_tests name)
  cmake_parse_arguments(Q "SYSTEM_LAYER;STATIC_ENGINE" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  quillon_test_unity_groups(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${QUILLON_PROJECT_FLAGS})
  # tests/support's main runs the leak check of the engine's heaps.
  set(support "")
  if(Q_STATIC_ENGINE AND QUILLON_SHARED_TEST_ENGINE)
    set(deps ${Q_DEPS})
    set(support _static)
  else()
    quillon_test_deps(deps ${Q_DEPS})
  endif()
  target_link_libraries(${name} PRIVATE ${deps} GTest::gtest quillon_test_main${support} Threads::Threads)
  # SYSTEM_LAYER: the system layer is up around all of the executable's tests.
  if(Q_SYSTEM_LAYER)
    target_link_libraries(${name} PRIVATE quillon_test_system_layer${support})
  endif()
  if(QUILLON_TEST_PCH)
    quillon_test_pch()
    target_precompile_headers(${name} REUSE_FROM quillon_test_pch)
  endif()
  # The build's absolute paths go into one generated file per executable
  # (tests/support/build_paths.h), so that every other object is the same in
  # any clone and comes from the compiler cache.
  set(paths ${CMAKE_CURRENT_BINARY_DIR}/${name}_build_paths.cpp)
  file(WRITE ${paths}.new "// Generated by the build; do not edit.\n#include \"support/build_paths.h\"\n"
       "namespace test_support {\n"
       "extern const char kSourceDir[] = \"${PROJECT_SOURCE_DIR}\";\n"
       "extern const char kBinDir[] = \"${CMAKE_RUNTIME_OUTPUT_DIRECTORY}\";\n"
       "}  // namespace test_support\n")
  file(COPY_FILE ${paths}.new ${paths} ONLY_IF_DIFFERENT)
  target_sources(${name} PRIVATE ${paths})
  quillon_test_shards(${name} ${srcs})
endfunction()

# quillon_test_shards(<name> <sources...>): the executable's cases run as a
# few CTest tests, each a GoogleTest shard of them in one process
# (tests/support/run_shard.sh names a failing or crashing case): one shard
# per QUILLON_TEST_FILES_PER_SHARD test files, at least four.
set(QUILLON_TEST_FILES_PER_SHARD 6 CACHE STRING "Test files per CTest shard of a test executable")
function(quillon_test_shards name)
  list(LENGTH ARGN files)
  math(EXPR shards "(${files} + ${QUILLON_TEST_FILES_PER_SHARD} - 1) / ${QUILLON_TEST_FILES_PER_SHARD}")
  if(shards LESS 4)
    set(shards 4)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}/${index}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run_shard.sh $<TARGET_FILE:${name}> ${index} ${shards}
              ${CMAKE_BINARY_DIR}/test-counts ${CMAKE_BINARY_DIR}/test-reports
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name}/${index} PROPERTIES LABELS ${name}
      ENVIRONMENT "QUILLON_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  endforeach()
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
  file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${file})
  file(WRITE ${out}.new "// Generated from ${source}; do not edit.\n#include <cstddef>\n"
       "extern const unsigned char ${symbol}[] = {\n${bytes}\n};\n"
       "extern const size_t ${symbol}_size = ${size};\n")
  file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
  target_sources(${target} PRIVATE ${out})
endfunction()
