#!/usr/bin/env bash
# Checks that the binary packages are reproducible: reprotest builds the
# source package twice, the second time with another build path, clock
# (faketime), umask, time zone, locale, environment, home, kernel
# personality, address layout and number of CPUs, and diffoscope shows any
# difference, which fails the check. The builds skip the tests
# (DEB_BUILD_OPTIONS=nocheck): they change nothing in the packages.
# Not varied: the user and group (which needs a second build user) and the
# order of directory entries (which needs disorderfs, a FUSE file system).
#   .ci/reproducible.sh [SOURCE.dsc]    (default: the source package of HEAD)
# Needs reprotest, diffoscope, faketime and the Build-Depends.
set -euo pipefail
here=$(dirname "$0")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ "$#" -ge 1 ]; then
  dsc=$(realpath "$1")
else
  dsc=$(bash "$here/source_package.sh" "$scratch/source")
fi
# Debian's PATH and nothing else of the caller's environment.
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$scratch" LANG=C.UTF-8 TMPDIR="$scratch" \
  DEB_BUILD_OPTIONS=nocheck \
  reprotest --verbosity=1 --variations=+all,-user_group,-fileordering \
  --vary=locales.locale=de_DE.UTF-8 --store-dir="$scratch/out" "$dsc" -- null
