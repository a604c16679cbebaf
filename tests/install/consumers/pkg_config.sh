#!/bin/sh
# pkg_config.sh PREFIX OUT: builds own_main.cpp from pkg-config's flags of
# the SDK installed in PREFIX into OUT, without CMake.
set -eu
PKG_CONFIG_PATH="$(dirname "$(find "$1/lib" -name quillon.pc | head -n 1)")"
export PKG_CONFIG_PATH
# shellcheck disable=SC2046 # the flags are words
c++ -std=c++20 -Wall -Wextra -Werror -o "$2" "$(dirname "$0")/own_main.cpp" $(pkg-config --cflags --libs quillon)
