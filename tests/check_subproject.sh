#!/usr/bin/env bash
# Builds a host project that takes the library in through add_subdirectory
# and through FetchContent, without GoogleTest, and checks that it gets only
# the library: its cache keeps every value it has without the library, only
# the library is built, none of the library's tests is registered, and its
# program links and runs against mouse_jiggler::mouse_jiggler. Installed,
# the program runs with no variable set, and of the library only the
# shared one's runtime files are installed beside it; a host that sets
# BUILD_SHARED_LIBS OFF links the archive and installs nothing of it. Then
# checks that the options still switch the rest on.
#   check_subproject.sh CMAKE CTEST SOURCE_DIR VERSION
set -euo pipefail
cmake=$1
ctest=$2
source_dir=$3
version=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"

host() { # host DIR HOW [cmake argument...]: configures the host project
  local dir=$scratch/$1 how=$2
  shift 2
  "$cmake" -S "$source_dir/tests/subproject" -B "$dir" -DHOST_TAKES_LIBRARY="$how" \
    -DHOST_LIBRARY_SOURCE="$source_dir" -DHOST_PROGRAM_SOURCE="$source_dir/tests/c_api_test.c" \
    "$@" > "$dir.log" 2>&1 ||
    { cat "$dir.log"; echo "FAILED: configuring the host project ($how)"; exit 1; }
}

# The cache's user-visible entries as NAME=VALUE, with the build
# directory's own path replaced so that two trees compare. (The type goes:
# a -D value for a language the host does not enable stays UNINITIALIZED.)
entries() {
  grep -E '^[A-Za-z_][A-Za-z0-9_.+-]*:[A-Z]+=' "$scratch/$1/CMakeCache.txt" |
    grep -v ':INTERNAL=' | grep -v '^HOST_TAKES_LIBRARY:' |
    sed -e "s|$scratch/$1|<build>|g" -e 's/^\([^:]*\):[A-Z]*=/\1=/' | sort
}
key() { sed 's/=.*//'; }

no_gtest=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
host baseline none "${no_gtest[@]}"
entries baseline > "$scratch/baseline.cache"
host baseline-static none "${no_gtest[@]}" -DBUILD_SHARED_LIBS=OFF
entries baseline-static > "$scratch/static.baseline.cache"
cp "$scratch/baseline.cache" "$scratch/subdirectory.baseline.cache"
cp "$scratch/baseline.cache" "$scratch/fetchcontent.baseline.cache"

# "static" is a host that takes the library in with add_subdirectory and
# sets BUILD_SHARED_LIBS OFF: it links the archive in and installs nothing
# of it. The others get the shared library and install its runtime files.
for how in subdirectory fetchcontent static; do
  echo "== $how"
  dir=$scratch/$how
  args=("${no_gtest[@]}")
  takes=$how
  want_library=libmouse_jiggler.so.$version
  if [ "$how" = static ]; then
    args+=(-DBUILD_SHARED_LIBS=OFF)
    takes=subdirectory
    want_library=libmouse_jiggler.a
  fi
  host "$how" "$takes" "${args[@]}"
  entries "$how" > "$scratch/$how.cache"

  changed=$(comm -23 "$scratch/$how.baseline.cache" "$scratch/$how.cache" | key | tr '\n' ' ')
  expect "$how: the host's cache entries keep their values (CMAKE_BUILD_TYPE among them); changed: $changed" \
    test -z "$changed"
  # New entries: the library's options and project variables, the C++
  # compiler's settings and the install directories it names.
  added=$(comm -13 <(key < "$scratch/$how.baseline.cache") <(key < "$scratch/$how.cache") |
          grep -vE '^(MJ_|mouse_jiggler_|FETCHCONTENT_.*_MOUSE_JIGGLER$|CMAKE_CXX_|CMAKE_INSTALL_)' |
          tr '\n' ' ' || true)
  expect "$how: no cache entries beyond the library's own; added: $added" test -z "$added"

  # Every target leaves a CMakeFiles/<name>.dir; FetchContent's own
  # populate step aside, only the library and the host program may.
  targets=$(find "$dir" -type d -name '*.dir' -path '*/CMakeFiles/*' ! -path '*/CMakeTmp/*' \
              ! -path '*-subbuild/*' -printf '%f\n' | sed 's/\.dir$//' | sort | tr '\n' ' ')
  expect "$how: only the library and the host program are targets, got: $targets" \
    test "$targets" = "host_program mouse_jiggler "

  "$cmake" --build "$dir" -j 4 > "$dir.build.log" 2>&1 || { cat "$dir.build.log"; exit 1; }
  built=$(find "$dir" -path '*/CMakeFiles' -prune -o -type f \( -perm -u+x -o -name '*.a' \) \
            -printf '%f\n' | sort | tr '\n' ' ')
  expect "$how: only the library and the host program are built, got: $built" \
    test "$built" = "host_program $want_library "

  listed=$(cd "$dir" && "$ctest" -N | sed -n 's/^ *Test *#[0-9]*: //p' | tr '\n' ' ')
  expect "$how: ctest lists only the host's own test, got: $listed" test "$listed" = "host_program_runs "
  expect "$how: the host program links and runs against mouse_jiggler::mouse_jiggler" \
    "$ctest" --test-dir "$dir" --output-on-failure -Q

  # Installed to a fresh prefix, the host program runs with no variable
  # set: the shared library's runtime files are there, and no more of it.
  prefix=$scratch/$how-prefix
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$dir/CMakeCache.txt")
  bindir=$(sed -n 's/^CMAKE_INSTALL_BINDIR:PATH=//p' "$dir/CMakeCache.txt")
  "$cmake" --install "$dir" --prefix "$prefix" > /dev/null
  installed=$(cd "$prefix" && find . -type f -o -type l | sort | tr '\n' ' ')
  want="./$bindir/host_program ./$libdir/libmouse_jiggler.so.${version%%.*} ./$libdir/$want_library "
  [ "$how" = static ] && want="./$bindir/host_program "
  expect "$how: the install holds $want, got: $installed" test "$installed" = "$want"
  expect "$how: the installed host program runs with no variable set" \
    env -i "$prefix/$bindir/host_program"
  loads=$(env -i ldd "$prefix/$bindir/host_program" | grep libmouse_jiggler || true)
  if [ "$how" = static ]; then
    expect "$how: the installed host program loads no libmouse_jiggler: $loads" test -z "$loads"
  else
    expect "$how: the installed host program loads the library installed beside it: $loads" \
      grep -q "=> $prefix/$bindir/../$libdir/libmouse_jiggler.so" <<< "$loads"
  fi
done

echo "== every part switched on"
host all-on subdirectory -DMJ_BUILD_TESTING=ON -DMJ_BUILD_PROGRAMS=ON -DMJ_BUILD_EXAMPLES=ON \
  -DMJ_BUILD_BENCH=ON \
  -DMJ_INSTALL=ON
dir=$scratch/all-on
for t in mj_host mj_example_host mj_schedule c_api_test; do
  expect "MJ_BUILD_* ON: $t is a target" test -n "$(find "$dir" -type d -name "$t.dir")"
done
expect "MJ_BUILD_TESTING ON: the library's tests are registered" \
  grep -q 'c_api' <(cd "$dir" && "$ctest" -N)
expect "MJ_INSTALL ON: the library has install rules" \
  grep -qs 'mouse_jigglerConfig.cmake' "$dir/mouse_jiggler/cmake_install.cmake"

[ "$fail" -eq 0 ] && echo "a host project gets the library alone, and every part on request"
exit "$fail"
