#!/usr/bin/env bash
# Builds the Debian packages with cpack and unpacks them into a scratch root:
# the runtime package holds only the versioned library, the development
# package the rest, and both carry the expected names and dependencies.
set -euo pipefail
build_dir=$1
version=$(cat "$build_dir/mj_project_version")
major=${version%%.*}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" ||
  { cat "$scratch/cpack.log"; exit 1; }

fail=0
expect() { # expect DESCRIPTION COMMAND...
  local what=$1; shift
  if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}

runtime=$(ls "$scratch"/out/libmouse-jiggler${major}_*.deb)
dev=$(ls "$scratch"/out/libmouse-jiggler-dev_*.deb)

expect "runtime package name" test "$(dpkg-deb -f "$runtime" Package)" = "libmouse-jiggler$major"
expect "runtime version" test "$(dpkg-deb -f "$runtime" Version)" = "$version"
expect "runtime depends on the C library" grep -q 'libc6' <<<"$(dpkg-deb -f "$runtime" Depends)"
expect "dev package name" test "$(dpkg-deb -f "$dev" Package)" = "libmouse-jiggler-dev"
expect "dev depends on the exact runtime" \
  grep -q "libmouse-jiggler$major (= $version)" <<<"$(dpkg-deb -f "$dev" Depends)"

dpkg-deb -x "$runtime" "$scratch/root-runtime"
dpkg-deb -x "$dev" "$scratch/root-dev"
files() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./|/|' | sort); }

runtime_files=$(files "$scratch/root-runtime")
expect "runtime holds the versioned library and its SONAME link" \
  test "$runtime_files" = "$(printf '%s\n' "/usr/lib/libmouse_jiggler.so.$major" "/usr/lib/libmouse_jiggler.so.$version")"

dev_files=$(files "$scratch/root-dev")
for f in /usr/include/mouse_jiggler.h /usr/lib/libmouse_jiggler.so \
         /usr/lib/pkgconfig/mouse_jiggler.pc \
         /usr/lib/cmake/mouse_jiggler/mouse_jigglerConfig.cmake \
         /usr/lib/cmake/mouse_jiggler/mouse_jigglerConfigVersion.cmake \
         /usr/lib/cmake/mouse_jiggler/mouse_jiggler-targets.cmake; do
  expect "dev holds $f" grep -qx "$f" <<<"$dev_files"
done
expect "dev holds no versioned library" test -z "$(grep -E '\.so\.[0-9]' <<<"$dev_files" || true)"
expect "the unversioned link points at the SONAME" \
  test "$(readlink "$scratch/root-dev/usr/lib/libmouse_jiggler.so")" = "libmouse_jiggler.so.$major"
expect "the packaged library is stripped" \
  test -z "$(readelf -S "$scratch/root-runtime/usr/lib/libmouse_jiggler.so.$version" | grep -F .debug_info || true)"

[ "$fail" -eq 0 ] && echo "packages $(basename "$runtime") and $(basename "$dev") as expected"
exit "$fail"
