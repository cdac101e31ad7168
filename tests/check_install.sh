#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, then builds and runs a C
# consumer against it twice: through find_package and through pkg-config,
# whose file must name the prefix installed to in full. Both consumers
# are built with the toolchain of the build under test and run through its
# emulator, if it has one:
#   check_install.sh BUILD_DIR SOURCE_DIR CMAKE_ARG... -- CC [FLAG...] -- [EMULATOR...]
set -euo pipefail
build_dir=$1
source_dir=$2
shift 2
consumer_source="$source_dir/tests/c_api_test.c"
cmake_args=()
while [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
shift
cc=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do cc+=("$1"); shift; done
[ "$#" -gt 0 ] && shift
emulator=("$@")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/prefix" > /dev/null

echo "== find_package"
# A cross toolchain searches for packages only below its find roots, so the
# prefix is one of them.
cmake -S "$source_dir/tests/consumer" -B "$scratch/cmake-consumer" "${cmake_args[@]}" \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" -DCMAKE_FIND_ROOT_PATH="$scratch/prefix" \
  -DMJ_CONSUMER_SOURCE="$consumer_source" > /dev/null
cmake --build "$scratch/cmake-consumer" > /dev/null
"${emulator[@]}" "$scratch/cmake-consumer/consumer"

echo "== pkg-config"
pcdir=$(dirname "$(find "$scratch/prefix" -name mouse_jiggler.pc)")
[ "$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=prefix mouse_jiggler)" = "$scratch/prefix" ]
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs mouse_jiggler)
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir mouse_jiggler)
[ "$(PKG_CONFIG_PATH="$pcdir" pkg-config --modversion mouse_jiggler)" = "$(cat "$build_dir/mj_project_version")" ]
# shellcheck disable=SC2086 # the flags are a list of words
"${cc[@]}" -std=c99 -Wall -Wextra -Wpedantic -Werror "$consumer_source" $flags -o "$scratch/pc-consumer"
LD_LIBRARY_PATH="$libdir" "${emulator[@]}" "$scratch/pc-consumer"
