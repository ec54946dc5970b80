#!/bin/sh
# Builds kavren_script without CMake, with the flags of quillon4.pc:
#   build_with_pkg_config.sh <prefix> <program to make>
set -e
export PKG_CONFIG_PATH="$1/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
# shellcheck disable=SC2046  # the flags are separate words
c++ -O2 -o "$2" "$(dirname "$0")/kavren_script.cpp" $(pkg-config --cflags --libs quillon4)
