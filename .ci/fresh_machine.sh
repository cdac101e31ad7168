#!/usr/bin/env bash
# Tries the README on a fresh Debian 12: builds a minimal bookworm root with
# debootstrap from this machine's configured package source, installs only
# the packages of the README's apt-get line (plus git), clones the committed
# HEAD of this repository into it and runs the README's first two commands
# there, in a chroot. Uncommitted changes are not part of what is tested.
# Everything it mounts, starts and writes is undone on exit, failed or not.
# Needs root, debootstrap and git.
set -euo pipefail
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
[ "$(id -u)" -eq 0 ] || { echo "fresh_machine: must run as root (debootstrap, mount, chroot)"; exit 1; }

# shellcheck source=.ci/debian_root.sh
source "$(dirname "$0")/debian_root.sh"
mirror=$(mirror_uri | head -n 1)
[ -n "$mirror" ] || { echo "fresh_machine: no bookworm package source in /etc/apt"; exit 1; }

# The package list and the two commands come from the committed README, so
# that what is tested is what a reader of that commit is told.
readme=$(git -C "$repo" show HEAD:README.md)
apt_line=$(grep -m 1 -E '^(sudo )?apt-get install ' <<<"$readme") ||
  { echo "fresh_machine: README.md has no apt-get install line"; exit 1; }
read -r -a words <<<"${apt_line#sudo }"
packages=()
for w in "${words[@]:2}"; do
  [[ "$w" == -* ]] || packages+=("$w")
done
mapfile -t commands < <(awk '/^```/ { if (inside) exit; inside = 1; next } inside' <<<"$readme" | head -n 2)
[ "${#commands[@]}" -eq 2 ] || { echo "fresh_machine: README.md's first code block has no two commands"; exit 1; }

root=$(realpath "$(mktemp -d "${TMPDIR:-/var/tmp}/mj-fresh-root.XXXXXX")")
log_dir=$(mktemp -d)
child=

# Ends the step still running, then root_remove's the root: what runs in it
# is stopped and what is mounted below it unmounted before it is deleted.
cleanup() {
  local rc=$?
  end_child
  root_remove "$root" || rc=1
  rm -rf "$log_dir"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s; }
run_logged() { # run_logged LOG COMMAND...: a child step, its output in LOG
  local log=$1
  shift
  run_child "$@" > "$log" 2>&1
}
phase() { # phase NAME COMMAND...: a timed step; its log is shown when it fails
  local name=$1 start rc=0
  shift
  start=$(now)
  echo "== $name"
  run_logged "$log_dir/$name.log" "$@" || rc=$?
  times+=("$(printf '%-12s %4ss' "$name" "$(($(now) - start))")")
  if [ "$rc" -ne 0 ]; then
    tail -n 80 "$log_dir/$name.log"
    echo "fresh_machine: $name failed (exit $rc)"
    exit "$rc"
  fi
}
times=()
total_start=$(now)

echo "package source: $mirror"
echo "packages: ${packages[*]} git"
extra=()
[[ "$mirror" == https:* ]] && extra=(--include=ca-certificates)
phase debootstrap debootstrap --variant=minbase "${extra[@]}" bookworm "$root" "$mirror"

mount -t proc proc "$root/proc"
mount --bind /sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '%s\n' "deb $mirror bookworm main" > "$root/etc/apt/sources.list"
phase install in_root "$root" "apt-get update && apt-get install -y --no-install-recommends ${packages[*]} git"

commit=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes in the work tree are not tested; testing $commit"
fi
project=/usr/src/mouse_jiggler
clone() {
  git clone --quiet --no-checkout "$repo" "$root$project" &&
    git -C "$root$project" fetch --quiet "$repo" HEAD &&
    git -C "$root$project" checkout --quiet --detach FETCH_HEAD
}
phase clone clone

phase first in_root "$root" "cd $project && ${commands[0]}"
tail -n 2 "$log_dir/first.log"
# The test summary, and each skipped test with the reason it printed. A
# test skipped for want of a package the README lists is a fault.
misled=0
summary() {
  local log=$1
  sed -n '/tests passed/,$p' "$log" | grep -v -e 'sec\*proc' -e '^Label Time Summary' || true
  [ -f "$root$project/build/default/Testing/Temporary/LastTest.log" ] || return 0
  bash "$root$project/tests/skip_reasons.sh" "$root$project/build/default" "${packages[@]}" ||
    misled=1
}
start=$(now)
echo "== second"
rc=0
run_logged "$log_dir/second.log" in_root "$root" "cd $project && ${commands[1]}" || rc=$?
times+=("$(printf '%-12s %4ss' second "$(($(now) - start))")")
summary "$log_dir/second.log"
if [ "$rc" -ne 0 ]; then
  tail -n 80 "$log_dir/second.log"
  echo "fresh_machine: the second command failed (exit $rc)"
  exit "$rc"
fi
[ "$misled" -eq 0 ] || exit 1

echo "== times"
printf '%s\n' "${times[@]}"
echo "total        $(($(now) - total_start))s"
echo "fresh machine: both README commands pass"
