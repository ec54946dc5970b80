# `cmake --install` of the engine as a library for other programs:
#   <prefix>/include/quillon4/    every header, in the source tree's layout
#                                 (the include root of `#include "zsl/..."`)
#   <prefix>/lib/quillon4/        the static libraries
#   <prefix>/lib/cmake/Quillon4/  the CMake package: Quillon4::<library> for
#                                 each one, Quillon4::quillon4 for all of them
#   <prefix>/lib/pkgconfig/quillon4.pc
# The libraries call each other both ways (see the folders' CMakeLists), so
# a program links them as one group; the registrar anchors the libraries name
# in their link options pull the objects made by name into the program. Both
# files carry exactly what the build itself links: the libraries recorded
# by quillon_library, the system modules and libraries recorded by
# quillon_system_modules and quillon_system_library.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUILLON_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quillon4)
# A folder of their own: names such as libsystem.a would clash in lib/.
set(QUILLON_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/quillon4)
set(QUILLON_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillon4)

foreach(folder platform zsl system simd kolmo common vantor kavren legacy patch)
  install(DIRECTORY ${folder} DESTINATION ${QUILLON_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h"
          PATTERN demo EXCLUDE PATTERN res EXCLUDE)
endforeach()

get_property(QUILLON_LIBRARIES GLOBAL PROPERTY QUILLON_LIBRARIES)
get_property(QUILLON_SYSTEM_MODULES GLOBAL PROPERTY QUILLON_SYSTEM_MODULES)
get_property(QUILLON_SYSTEM_LIBRARIES GLOBAL PROPERTY QUILLON_SYSTEM_LIBRARIES)
list(REMOVE_DUPLICATES QUILLON_SYSTEM_MODULES)
list(REMOVE_DUPLICATES QUILLON_SYSTEM_LIBRARIES)
install(TARGETS ${QUILLON_LIBRARIES} ARCHIVE DESTINATION ${QUILLON_INSTALL_LIBDIR})
# Object libraries (records that register themselves, which nothing names)
# go out as archives of their objects that a program links whole.
get_property(QUILLON_WHOLE_LIBRARIES GLOBAL PROPERTY QUILLON_OBJECT_LIBRARIES)
foreach(library IN LISTS QUILLON_WHOLE_LIBRARIES)
  add_library(${library}_archive STATIC $<TARGET_OBJECTS:${library}>)
  set_target_properties(${library}_archive PROPERTIES OUTPUT_NAME ${library})
  install(TARGETS ${library}_archive ARCHIVE DESTINATION ${QUILLON_INSTALL_LIBDIR})
endforeach()

# Options a program's own code compiles with: none. The engine's own sources
# compile their narrow texts as code page 932, but no public header holds a
# narrow literal outside ASCII, so a program keeps its own execution
# character set (UTF-8 by default; <chrono> needs it) and passes text as
# u"" literals or through SString::SetUTF8.
set(QUILLON_CONSUMER_COMPILE_OPTIONS "")
# Link options: the anchors the libraries name ("LINKER:--undefined=<symbol>"),
# and the sanitizers' run-time libraries when the libraries were built with them.
set(QUILLON_CONSUMER_LINK_OPTIONS "")
foreach(library IN LISTS QUILLON_LIBRARIES)
  get_target_property(options ${library} INTERFACE_LINK_OPTIONS)
  if(options)
    list(APPEND QUILLON_CONSUMER_LINK_OPTIONS ${options})
  endif()
endforeach()
set(QUILLON_SANITIZE_LINK_OPTIONS "")
if(QUILLON_SANITIZE)
  set(QUILLON_SANITIZE_LINK_OPTIONS ${QUILLON_SAN_FLAGS})
  list(APPEND QUILLON_CONSUMER_LINK_OPTIONS ${QUILLON_SAN_FLAGS})
endif()
# What each library links in the build (its engine libraries) and its own
# link options, for the package's one-library targets: a program that links
# only Quillon4::system gets platform and zsl with it. Lines of CMake code
# for the package file.
set(QUILLON_PACKAGE_LIBRARY_USAGE "")
foreach(library IN LISTS QUILLON_LIBRARIES QUILLON_WHOLE_LIBRARIES)
  get_target_property(linked ${library} INTERFACE_LINK_LIBRARIES)
  set(deps "")
  foreach(item IN LISTS linked)
    if(item IN_LIST QUILLON_LIBRARIES)
      list(APPEND deps ${item})
    endif()
  endforeach()
  get_target_property(options ${library} INTERFACE_LINK_OPTIONS)
  if(NOT options)
    set(options "")
  endif()
  string(APPEND QUILLON_PACKAGE_LIBRARY_USAGE
         "set(_quillon4_deps_${library} \"${deps}\")\nset(_quillon4_options_${library} \"${options}\")\n")
endforeach()
list(JOIN QUILLON_CONSUMER_COMPILE_OPTIONS " " QUILLON_PC_COMPILE_OPTIONS)
list(TRANSFORM QUILLON_CONSUMER_LINK_OPTIONS REPLACE "^LINKER:" "-Wl," OUTPUT_VARIABLE pc_link)
list(JOIN pc_link " " QUILLON_PC_LINK_OPTIONS)

# The pkg-config link line: the archives linked whole, the group, highest
# library first (the order of the build's own link lines), then the system
# libraries.
set(pc_group "")
foreach(library IN LISTS QUILLON_LIBRARIES)
  list(PREPEND pc_group -l${library})
endforeach()
list(JOIN pc_group " " QUILLON_PC_GROUP)
set(QUILLON_PC_WHOLE "")
if(QUILLON_WHOLE_LIBRARIES)
  list(TRANSFORM QUILLON_WHOLE_LIBRARIES PREPEND -l OUTPUT_VARIABLE pc_whole)
  list(JOIN pc_whole " " pc_whole)
  set(QUILLON_PC_WHOLE "-Wl,--whole-archive ${pc_whole} -Wl,--no-whole-archive")
endif()
list(TRANSFORM QUILLON_SYSTEM_LIBRARIES PREPEND -l OUTPUT_VARIABLE pc_system)
list(JOIN pc_system " " QUILLON_PC_SYSTEM_LIBRARIES)
list(JOIN QUILLON_SYSTEM_MODULES " " QUILLON_PC_MODULES)
set(QUILLON_PC_VERSION ${PROJECT_VERSION})

configure_package_config_file(cmake/Quillon4Config.cmake.in ${CMAKE_BINARY_DIR}/package/Quillon4Config.cmake
  INSTALL_DESTINATION ${QUILLON_INSTALL_CMAKEDIR}
  PATH_VARS QUILLON_INSTALL_INCLUDEDIR QUILLON_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/Quillon4ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/Quillon4Config.cmake ${CMAKE_BINARY_DIR}/package/Quillon4ConfigVersion.cmake
        DESTINATION ${QUILLON_INSTALL_CMAKEDIR})
# The prefix relative to the file's own folder: the package works from
# wherever `cmake --install --prefix` put it.
file(RELATIVE_PATH QUILLON_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QUILLON_PC_PREFIX "${QUILLON_PC_PREFIX}")
set(QUILLON_PC_LIBDIR ${QUILLON_INSTALL_LIBDIR})
set(QUILLON_PC_INCLUDEDIR ${QUILLON_INSTALL_INCLUDEDIR})
configure_file(cmake/quillon4.pc.in ${CMAKE_BINARY_DIR}/package/quillon4.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/quillon4.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
