#!/bin/sh
# Builds kavren_script without CMake, with the flags of quillon4.pc:
#   build_with_pkg_config.sh <prefix> <program to make>
set -e
export PKG_CONFIG_PATH="$1/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
program=$2
source=$(dirname "$0")/kavren_script.cpp
flags=$(pkg-config --cflags --libs quillon4)
# pkg-config writes the flags for a shell to read: a space or another
# character of the prefix comes escaped with a backslash, which only eval
# takes back out.
eval "set -- $flags"
c++ -O2 -o "$program" "$source" "$@"
