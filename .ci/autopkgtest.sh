#!/usr/bin/env bash
# Runs the source package's autopkgtests (debian/tests/control) against its
# built binary packages, each test in a root of its own: autopkgtest with
# autopkgtest-virt-unshare unpacks a fresh minimal Debian 12 root (made by
# mmdebstrap) for every test and installs only what that test's Depends:
# name, from the archive and the given packages. One run of all tests would
# share one root, reverted only when a later test drops a dependency, so a
# test could pass on what an earlier one installed.
#   .ci/autopkgtest.sh SOURCE.dsc PACKAGE.deb...
# What it writes is deleted on exit, failed or not. Needs root, with a
# subordinate id range (.ci/run sets it up), autopkgtest and mmdebstrap.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "autopkgtest: must run as root (the roots' id mapping)"; exit 1; }
[ "$#" -ge 2 ] || { echo "usage: $0 SOURCE.dsc PACKAGE.deb..."; exit 2; }
# shellcheck source=.ci/debian_root.sh
source "$(dirname "$0")/debian_root.sh"
dsc=$(realpath "$1")
shift
debs=()
for deb in "$@"; do debs+=("$(realpath "$deb")"); done

root_scratch mj-autopkgtest

(cd "$scratch" && dpkg-source --no-check -x "$dsc" source > /dev/null)
mapfile -t tests < <(sed -n 's/^Tests: *//p' "$scratch/source/debian/tests/control" | tr -s ', ' '\n' |
                       sed '/^$/d')
step "base root"
base_root "$scratch/bookworm.tar"

failed=()
for name in "${tests[@]}"; do
  step "$name"
  out=$scratch/out-$name
  # Debian's PATH and nothing else of the caller's environment; the root is
  # unpacked in the scratch directory.
  rc=0
  in_group env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TMPDIR="$scratch" \
    autopkgtest --no-built-binaries --test-name="$name" --output-dir="$out" \
    "$dsc" "${debs[@]}" -- unshare --tarball "$scratch/bookworm.tar" > "$scratch/$name.log" 2>&1 || rc=$?
  # A run of only a superficial test ends with 8 ("no significant test").
  if [ "$rc" -eq 8 ] && grep -q "^$name  *PASS (superficial)" "$out/summary"; then rc=0; fi
  if [ "$rc" -eq 0 ]; then
    cat "$out/$name-stdout" 2> /dev/null || true
  else
    for f in "$out/$name-stdout" "$out/$name-stderr"; do
      if [ -s "$f" ]; then echo "-- ${f##*/}"; cat "$f"; fi
    done
    tail -n 30 "$scratch/$name.log"
    failed+=("$name (exit $rc)")
  fi
  cat "$out/summary" 2> /dev/null || true
done
step "done"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "autopkgtest: failed: ${failed[*]}"
  exit 1
fi
echo "autopkgtest: ${#tests[@]} tests passed: ${tests[*]}"
