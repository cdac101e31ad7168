#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, then builds and runs a C
# consumer against it twice: through find_package and through pkg-config,
# whose file must name the prefix installed to in full.
#   check_install.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build_dir=$1
source_dir=$2
version=$3
consumer_source="$source_dir/tests/c_api_test.c"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"

cmake --install "$build_dir" --prefix "$scratch/prefix" > /dev/null

echo "== find_package"
cmake -S "$source_dir/tests/consumer" -B "$scratch/cmake-consumer" \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" -DMJ_CONSUMER_SOURCE="$consumer_source" > /dev/null
cmake --build "$scratch/cmake-consumer" > /dev/null
"$scratch/cmake-consumer/consumer"

echo "== pkg-config"
pcdir=$(dirname "$(find "$scratch/prefix" -name mouse_jiggler.pc)")
[ "$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=prefix mouse_jiggler)" = "$scratch/prefix" ]
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs mouse_jiggler)
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir mouse_jiggler)
modversion=$(PKG_CONFIG_PATH="$pcdir" pkg-config --modversion mouse_jiggler)
expect "pkg-config gives the version $version, not '$modversion'" test "$modversion" = "$version"
# shellcheck disable=SC2086 # the flags are a list of words
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$consumer_source" $flags -o "$scratch/pc-consumer"
LD_LIBRARY_PATH="$libdir" "$scratch/pc-consumer"
exit "$fail"
