#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, then builds and runs two C
# hosts against it, one that forks during a run among them: through
# find_package and through pkg-config, whose file must name the prefix
# installed to. KIND is the library built, SHARED or STATIC: a static
# install holds the archive alone, and its hosts link it in (pkg-config
# --static; a Meson host with `static: true` too, when Meson is installed)
# and run with no library to load.
#   check_install.sh BUILD_DIR SOURCE_DIR VERSION KIND
set -euo pipefail
build_dir=$1
source_dir=$2
version=$3
kind=$4
consumer_source="$source_dir/tests/c_api_test.c"
fork_source="$source_dir/tests/fork_host.c"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"

cmake --install "$build_dir" --prefix "$scratch/prefix" > /dev/null
prefix=$scratch/prefix
libs=$(cd "$prefix" && find . -name 'libmouse_jiggler*' | sort | tr '\n' ' ')
case $kind in
  SHARED) expect "a shared install holds the library, not an archive: $libs" \
            test -n "$(find "$prefix" -name 'libmouse_jiggler.so.*')" -a \
                 -z "$(find "$prefix" -name 'libmouse_jiggler.a')" ;;
  STATIC) expect "a static install holds the archive alone: $libs" \
            test "$(find "$prefix" -name 'libmouse_jiggler*' -printf '%f\n')" = libmouse_jiggler.a ;;
  *) echo "unknown library kind '$kind'"; exit 2 ;;
esac

# run PROGRAM [VAR=VALUE...]: runs a host, with the variables set; one linked
# statically must not load the library.
run() {
  local program=$1
  shift
  if [ "$kind" = STATIC ]; then
    expect "$program was linked with the archive, yet needs a libmouse_jiggler" \
      test -z "$(readelf -d "$program" | grep 'NEEDED.*libmouse_jiggler' || true)"
  fi
  expect "$program runs" env "$@" "$program"
}

echo "== find_package"
cmake -S "$source_dir/tests/consumer" -B "$scratch/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DMJ_CONSUMER_SOURCE="$consumer_source" -DMJ_CONSUMER_FORK_SOURCE="$fork_source" > /dev/null
cmake --build "$scratch/cmake-consumer" > /dev/null
run "$scratch/cmake-consumer/consumer"
run "$scratch/cmake-consumer/fork_consumer"

echo "== pkg-config"
static=()
[ "$kind" = STATIC ] && static=(--static)
pcdir=$(dirname "$(find "$prefix" -name mouse_jiggler.pc)")
pc() { PKG_CONFIG_PATH=$pcdir pkg-config "$@"; }
expect "pkg-config names the prefix installed to" test "$(pc --variable=prefix mouse_jiggler)" = "$prefix"
flags=$(pc "${static[@]}" --cflags --libs mouse_jiggler)
libdir=$(pc --variable=libdir mouse_jiggler)
modversion=$(pc --modversion mouse_jiggler)
expect "pkg-config gives the version $version, not '$modversion'" test "$modversion" = "$version"
for source in "$consumer_source" "$fork_source"; do
  program=$scratch/pc-$(basename "$source" .c)
  # shellcheck disable=SC2086 # the flags are a list of words
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$source" $flags -o "$program"
  run "$program" LD_LIBRARY_PATH="$libdir"
done

if [ "$kind" = STATIC ]; then
  echo "== Meson, static: true"
  if command -v meson > /dev/null && command -v ninja > /dev/null; then
    mkdir "$scratch/meson"
    cp "$consumer_source" "$scratch/meson/host.c"
    printf '%s\n' "project('mj_meson_host', 'c')" \
      "executable('host', 'host.c', dependencies: dependency('mouse_jiggler', static: true))" \
      > "$scratch/meson/meson.build"
    if ! { PKG_CONFIG_PATH=$pcdir meson setup "$scratch/meson-build" "$scratch/meson" \
      > "$scratch/meson.log" 2>&1 && ninja -C "$scratch/meson-build" >> "$scratch/meson.log" 2>&1; }; then
      cat "$scratch/meson.log"
      echo "FAILED: the Meson host does not build"
      fail=1
    fi
    [ -x "$scratch/meson-build/host" ] && run "$scratch/meson-build/host"
  else
    echo "skipped: meson and ninja are not installed (packages meson, ninja-build)"
  fi
fi
exit "$fail"
