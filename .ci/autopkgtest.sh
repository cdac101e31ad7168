#!/usr/bin/env bash
# Runs the source package's autopkgtests (debian/tests/control) against its
# built binary packages, each test in a root of its own: a minimal Debian 12
# root, fresh for every test, where autopkgtest installs only what that
# test's Depends: name, from the archive and the given packages.
#   .ci/autopkgtest.sh SOURCE.dsc PACKAGE.deb...
# Everything it mounts and writes is undone on exit, failed or not. Needs
# root, autopkgtest and debootstrap.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "autopkgtest: must run as root (debootstrap, mount, chroot)"; exit 1; }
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
base_root "$scratch/bookworm.tar" "$scratch"

failed=()
for name in "${tests[@]}"; do
  step "$name"
  root=$scratch/root
  root_from "$scratch/bookworm.tar" "$root"
  # Debian's PATH and nothing else of the caller's environment.
  rc=0
  run_child env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    autopkgtest --no-built-binaries --test-name="$name" --output-dir="$scratch/out-$name" \
    "$dsc" "${debs[@]}" -- chroot "$root" > "$scratch/$name.log" 2>&1 || rc=$?
  out=$scratch/out-$name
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
  root_remove "$root"
  root=
done
step "done"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "autopkgtest: failed: ${failed[*]}"
  exit 1
fi
echo "autopkgtest: ${#tests[@]} tests passed: ${tests[*]}"
