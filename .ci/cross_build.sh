#!/usr/bin/env bash
# Cross-builds the architecture-dependent packages for arm64 as a build
# daemon would: sbuild in its unshare mode, in a minimal Debian 12 root
# (made by mmdebstrap), with the build profile nocheck. sbuild installs the
# cross compilers and the build dependencies it resolves from the source
# package for arm64. Then checks that the build made the arm64 packages
# that debian/control lists (and their debug symbols) without running the
# tests, and that libmouse-jiggler1's library is an aarch64 one with the
# header's exports and no imports beyond the C library (tests/check_exports.sh
# and tests/check_imports.sh, with the cross binutils). A failed check fails.
#   .ci/cross_build.sh [SOURCE.dsc]    (default: the source package of HEAD)
# What it writes is deleted on exit, failed or not. Needs root, with a
# subordinate id range (.ci/run sets it up), sbuild, mmdebstrap, dpkg-dev and
# binutils-aarch64-linux-gnu.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "cross_build: must run as root (the root's id mapping)"; exit 1; }
here=$(dirname "$0")
# shellcheck source=.ci/debian_root.sh
source "$here/debian_root.sh"
arch=arm64 triplet=aarch64-linux-gnu

root_scratch mj-cross
fail() { echo "cross_build: $*"; exit 1; }

if [ "$#" -ge 1 ]; then
  dsc=$(realpath "$1")
else
  step "source package"
  dsc=$(bash "$here/source_package.sh" "$scratch/source")
fi
(cd "$scratch" && dpkg-source --no-check -x "$dsc" src > /dev/null)
step "base root"
base_root "$scratch/bookworm.tar"

# The binding's build dependencies (Build-Depends-Indep) resolve for a cross
# build of the whole source too: they are the build machine's. sbuild fails
# the build when this command fails.
step "sbuild --host=$arch --profiles=nocheck --arch-any"
mkdir "$scratch/home" "$scratch/out"
# sbuild unpacks the root where this template says, not in TMPDIR; in the
# scratch directory it goes with it, however sbuild ends. The root's own
# root user, a subordinate id outside, must pass through to it.
printf "\$unshare_tmpdir_template = '%s';\n1;\n" "$scratch/root.XXXXXXXXXX" > "$scratch/home/.sbuildrc"
chmod 755 "$scratch"
rc=0
in_group env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$scratch/home" LANG=C.UTF-8 TMPDIR="$scratch" \
  sbuild --chroot-mode=unshare --chroot="$scratch/bookworm.tar" --dist=bookworm \
  --host="$arch" --profiles=nocheck --arch-any --no-arch-all --no-source \
  --no-run-lintian --no-run-piuparts --no-run-autopkgtest --no-apt-upgrade --no-apt-distupgrade \
  --starting-build-commands="apt-get build-dep -s -a $arch %SBUILD_PKGBUILD_DIR" \
  --build-dir="$scratch/out" "$dsc" > "$scratch/sbuild.log" 2>&1 || rc=$?
# The build's log, beside the packages (a link to it has the time in its name).
log=$(ls "$scratch"/out/*_"$arch".build 2> /dev/null || true)
if [ "$rc" -ne 0 ]; then
  tail -n 60 "${log:-$scratch/sbuild.log}"
  fail "sbuild failed (exit $rc)"
fi
grep -e '^dpkg-deb: building package' "$log" | grep -v sbuild-build-depends
grep -e '^Build-Time:' -e '^Install-Time:' -e '^Package-Time:' "$log"
# Under nocheck dh leaves out the test targets, and says so; no test ran.
grep -E '^dh: command-omitted: The call to "[^"]*dh_auto_test[^"]*" was omitted due to "DEB_BUILD_OPTIONS=nocheck"' \
  "$log" || fail "the build log does not say that dh left out the tests"
if grep -n -E '^[0-9]+% tests passed|^Test project |^   (debian/rules override_)?dh_auto_test' "$log"; then
  fail "the tests ran in a build with the profile nocheck"
fi

step "the $arch packages"
# The packages of debian/control built for arm64, and the debug symbols of
# those with programs or libraries.
wanted=() built=()
while read -r package archs; do
  for a in $archs; do
    if dpkg-architecture -a "$arch" -i "$a" 2> /dev/null; then wanted+=("$package"); break; fi
  done
done < <(awk 'BEGIN { RS = ""; FS = "\n" }
              { p = ""; a = ""
                for (i = 1; i <= NF; i++) {
                  if ($i ~ /^Package:/) { p = $i; sub(/^Package: */, "", p) }
                  if ($i ~ /^Architecture:/) { a = $i; sub(/^Architecture: */, "", a) } }
                if (p != "") print p, a }' "$scratch/src/debian/control")
[ "${#wanted[@]}" -gt 0 ] || fail "debian/control lists no package for $arch"
for deb in "$scratch/out"/*.deb; do
  package=$(dpkg-deb -f "$deb" Package)
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "${deb##*/} is not for $arch"
  printf '%s\n' "${wanted[@]/%/-dbgsym}" "${wanted[@]}" | grep -qxF "$package" ||
    fail "built $package, which debian/control does not list for $arch"
  built+=("$package")
done
for package in "${wanted[@]}"; do
  printf '%s\n' "${built[@]}" | grep -qxF "$package" || fail "$package was not built"
done
echo "built for $arch: ${built[*]}"

step "the $arch library"
deb=$(ls "$scratch"/out/libmouse-jiggler1_*_"$arch".deb)
dpkg-deb -f "$deb" Package Architecture Depends
dpkg-deb -x "$deb" "$scratch/deb"
library=$(ls "$scratch/deb/usr/lib/$triplet"/libmouse_jiggler.so.1.*)
machine=$(readelf -h "$library" | sed -n 's/^ *Machine: *//p')
echo "${library#"$scratch/deb"}: $machine"
[ "$machine" = AArch64 ] || fail "the library is built for '$machine'"
# The source package's checks run nm as `nm`: here that is the cross one.
mkdir "$scratch/bin"
ln -s "$(command -v "$triplet-nm")" "$scratch/bin/nm"
PATH=$scratch/bin:$PATH MJ_HEADER=$scratch/src/include/mouse_jiggler.h \
  bash "$scratch/src/tests/check_exports.sh" "$library" libmouse_jiggler.so.1
PATH=$scratch/bin:$PATH bash "$scratch/src/tests/check_imports.sh" "$library"
step "cross build checked"
