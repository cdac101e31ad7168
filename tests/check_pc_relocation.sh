#!/usr/bin/env bash
# The .pc file moves with its prefix. Builds the shared library alone, once,
# and installs it with the libdir of each layout: lib, the multiarch
# lib/<triplet> of a Debian system, and an absolute one. Each install is
# moved, and a C host is built and run against the moved copy with the
# paths pkg-config gives: with --define-variable=prefix=NEW for every
# layout, with --define-prefix for the lib layout. (--define-prefix takes
# the prefix as the directory two above the .pc file, which for the
# multiarch layout is NEW/lib; the README says so.) An absolute libdir stays
# where it was installed, and the host finds it there.
#   check_pc_relocation.sh CMAKE SOURCE_DIR
set -euo pipefail
cmake=$1
source_dir=$2
host_source=$source_dir/tests/c_api_test.c

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"

multiarch=$(cc -print-multiarch 2> /dev/null || true)
multiarch=lib/${multiarch:-multiarch}

# install_moved NAME LIBDIR: configures the library with that libdir (only the
# first configure compiles), installs it to a fresh prefix and moves the
# prefix to $scratch/NAME-moved.
install_moved() {
  local name=$1 libdir=$2
  "$cmake" -S "$source_dir" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DMJ_BUILD_TESTING=OFF -DMJ_BUILD_EXAMPLES=OFF -DMJ_BUILD_BENCH=OFF \
    -DCMAKE_INSTALL_LIBDIR="$libdir" > "$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log"; echo "FAILED: configuring the library"; exit 1; }
  "$cmake" --build "$scratch/build" -j 2 > "$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log"; echo "FAILED: building the library"; exit 1; }
  "$cmake" --install "$scratch/build" --prefix "$scratch/$name" > /dev/null
  mv "$scratch/$name" "$scratch/$name-moved"
}

# host NAME PC_DIR PREFIX LIBDIR PKG-CONFIG-OPTION...: the .pc file in PC_DIR
# must give LIBDIR and PREFIX/include with the options; a C host is built
# with the flags it gives, and run with the library's directory as its
# rpath and nothing else to find it.
host() {
  local name=$1 pcdir=$2 prefix=$3 want_libdir=$4
  shift 4
  local pc=(env PKG_CONFIG_PATH="$pcdir" pkg-config "$@")
  local libdir includedir flags
  libdir=$("${pc[@]}" --variable=libdir mouse_jiggler)
  includedir=$("${pc[@]}" --variable=includedir mouse_jiggler)
  flags=$("${pc[@]}" --cflags --libs mouse_jiggler)
  echo "$name: libdir $libdir, includedir $includedir"
  expect "$name: libdir is $want_libdir" test "$libdir" = "$want_libdir"
  expect "$name: includedir is $prefix/include" test "$includedir" = "$prefix/include"
  # shellcheck disable=SC2086 # the flags are a list of words
  expect "$name: the host builds with: $flags" \
    cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$host_source" $flags -Wl,-rpath,"$libdir" \
    -o "$scratch/$name-host"
  expect "$name: the host runs" env -u LD_LIBRARY_PATH "$scratch/$name-host"
  expect "$name: the host loads the library from $libdir" \
    grep -q "=> $libdir/libmouse_jiggler.so" <(env -u LD_LIBRARY_PATH ldd "$scratch/$name-host")
}

for layout in lib "$multiarch"; do
  name=${layout//\//-}
  echo "== CMAKE_INSTALL_LIBDIR=$layout"
  install_moved "$name" "$layout"
  moved=$scratch/$name-moved
  pcdir=$moved/$layout/pkgconfig
  libdir_line=$(sed -n 's/^libdir=//p' "$pcdir/mouse_jiggler.pc")
  # shellcheck disable=SC2016 # the .pc file's own ${prefix}
  expect "$layout: the .pc file says libdir=\${prefix}/$layout, not libdir=$libdir_line" \
    test "$libdir_line" = "\${prefix}/$layout"
  host "$name-define-variable" "$pcdir" "$moved" "$moved/$layout" --define-variable=prefix="$moved"
  if [ "$layout" = lib ]; then
    host "$name-define-prefix" "$pcdir" "$moved" "$moved/$layout" --define-prefix
  else
    echo "$layout, --define-prefix: prefix" \
      "$(PKG_CONFIG_PATH=$pcdir pkg-config --define-prefix --variable=prefix mouse_jiggler)"
  fi
done

echo "== an absolute CMAKE_INSTALL_LIBDIR"
absolute=$scratch/absolute-lib
install_moved absolute "$absolute"
host absolute "$absolute/pkgconfig" "$scratch/absolute-moved" "$absolute" \
  --define-variable=prefix="$scratch/absolute-moved"
exit "$fail"
