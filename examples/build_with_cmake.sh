#!/bin/sh
# Builds a program's CMake project (find_package(Quillon4), as each example
# here) against the engine installed under a prefix:
#   build_with_cmake.sh <project folder> <build folder> <prefix>
set -e
cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$3"
cmake --build "$2"
