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
# The builds' output goes to a log, shown when they fail; diffoscope's
# report of any difference is shown in full.
rc=0
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$scratch" LANG=C.UTF-8 TMPDIR="$scratch" \
  DEB_BUILD_OPTIONS=nocheck \
  reprotest --verbosity=1 --variations=+all,-user_group,-fileordering \
  --vary=locales.locale=de_DE.UTF-8 --store-dir="$scratch/out" "$dsc" -- null \
  > "$scratch/reprotest.log" 2>&1 || rc=$?
grep -E '^INFO:reprotest:build "|VARIATION|variation:' "$scratch/reprotest.log" || true
if [ "$rc" -ne 0 ]; then
  report=$(sed -n '/^INFO:reprotest:Running diffoscope/,$p' "$scratch/reprotest.log")
  if [ -n "$report" ]; then echo "$report"; else tail -n 80 "$scratch/reprotest.log"; fi
  echo "reproducible: the two builds differ, or a build failed (reprotest exit $rc)"
  exit 1
fi
sed -n '/^Reproduction successful/,$p' "$scratch/reprotest.log"
