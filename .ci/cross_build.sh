#!/usr/bin/env bash
# Cross-builds the architecture-dependent packages for arm64 as a build
# daemon would: in a minimal Debian 12 root, the build dependencies resolved
# by `apt-get build-dep -a arm64` from the source package, then
# `dpkg-buildpackage -a arm64 -Pnocheck -B`. Then checks that
# libmouse-jiggler1's library is an aarch64 one with the header's exports and
# no imports beyond the C library (tests/check_exports.sh and
# tests/check_imports.sh, with the cross binutils).
#   .ci/cross_build.sh [SOURCE.dsc]    (default: the source package of HEAD)
# Everything it mounts and writes is undone on exit, failed or not. Needs
# root, debootstrap and dpkg-dev.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "cross_build: must run as root (debootstrap, mount, chroot)"; exit 1; }
here=$(dirname "$0")
# shellcheck source=.ci/debian_root.sh
source "$here/debian_root.sh"
arch=arm64 triplet=aarch64-linux-gnu

root_scratch mj-cross

logged() { # logged NAME COMMAND: runs the command in the root; its log is shown when it fails
  local name=$1 rc=0
  run_child in_root "$root" "$2" > "$scratch/$name.log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$scratch/$name.log"
    echo "cross_build: $name failed (exit $rc)"
    exit "$rc"
  fi
}

if [ "$#" -ge 1 ]; then
  dsc=$(realpath "$1")
else
  step "source package"
  dsc=$(bash "$here/source_package.sh" "$scratch/source")
fi
step "base root"
base_root "$scratch/bookworm.tar" "$scratch"
root=$scratch/root
root_from "$scratch/bookworm.tar" "$root"
mkdir "$root/build"
mapfile -t files < <(awk '/^Files:/ { f = 1; next } /^[^ ]/ { f = 0 } f { print d "/" $3 }' \
                       d="${dsc%/*}" "$dsc")
cp "$dsc" "${files[@]}" "$root/build/"

# What a cross build needs beyond Build-Depends, as build-essential is for a
# native one: the cross compilers, and the C library of the target, in which
# dpkg-shlibdeps looks up the library's imports.
step "build dependencies for $arch"
logged build-dep "dpkg --add-architecture $arch && apt-get update -q &&
  apt-get install -y --no-install-recommends crossbuild-essential-$arch libc6-dev:$arch &&
  apt-get build-dep -y --no-install-recommends -a $arch --arch-only -P nocheck ./build/${dsc##*/}"
# The binding's build dependencies (Build-Depends-Indep) resolve for a cross
# build of the whole source too: they are the build machine's.
logged build-dep-all "apt-get build-dep -s -a $arch ./build/${dsc##*/}"
step "dpkg-buildpackage -a $arch -Pnocheck -B"
logged build "cd /build && dpkg-source -x ${dsc##*/} src && cd src &&
  dpkg-buildpackage -a $arch -Pnocheck -B -us -uc"
grep -e '^dpkg-deb: building package' -e 'tests do not run' "$scratch/build.log"

step "the $arch library"
deb=$(ls "$root"/build/libmouse-jiggler1_*_"$arch".deb)
dpkg-deb -f "$deb" Package Architecture Depends
mkdir "$scratch/deb"
dpkg-deb -x "$deb" "$scratch/deb"
library=$(ls "$scratch/deb/usr/lib/$triplet"/libmouse_jiggler.so.1.*)
machine=$(readelf -h "$library" | sed -n 's/^ *Machine: *//p')
echo "${library#"$scratch/deb"}: $machine"
[ "$machine" = AArch64 ] || { echo "cross_build: the library is built for '$machine'"; exit 1; }
# The source package's checks run nm as `nm`: here that is the cross one.
cp "$library" "$root/build/library.so"
mkdir "$root/build/bin"
ln -s "/usr/bin/$triplet-nm" "$root/build/bin/nm"
in_root "$root" "export PATH=/build/bin:\$PATH MJ_HEADER=/build/src/include/mouse_jiggler.h &&
  bash /build/src/tests/check_exports.sh /build/library.so libmouse_jiggler.so.1 &&
  bash /build/src/tests/check_imports.sh /build/library.so"
step "cross build checked"
