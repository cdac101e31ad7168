#!/usr/bin/env bash
# Builds the Debian packages the way a packager does: a tree configured with
# the deb preset (the /usr prefix) from the sources, then cpack. The umask
# lets group-writable files through, so the permission checks see whether
# the packages follow it.
# Usage: build_deb.sh SOURCE_DIR OUT_DIR [CMAKE_ARG...]
set -euo pipefail
source_dir=$1
out_dir=$2
shift 2

umask 0002
rm -rf "$out_dir"
mkdir -p "$out_dir"
log="$out_dir/build.log"
{
  cmake --preset deb -S "$source_dir" -B "$out_dir/build" "$@" &&
    cmake --build "$out_dir/build" -j4 &&
    cpack -G DEB --config "$out_dir/build/CPackConfig.cmake" -B "$out_dir/packages"
} > "$log" 2>&1 || { cat "$log"; exit 1; }
ls "$out_dir/packages"/*.deb
