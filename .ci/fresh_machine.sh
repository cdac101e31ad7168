#!/usr/bin/env bash
# Tries the README on a fresh Debian 12: mmdebstrap makes a minimal bookworm
# root from this machine's configured package source with only the packages
# of the README's apt-get line, and its customize hooks clone the committed
# HEAD of this repository into it and run the README's first two commands
# there, in a chroot. Uncommitted changes are not part of what is tested.
# The root lives only as long as mmdebstrap; what the script writes is
# deleted on exit, failed or not. Needs root, mmdebstrap and git.
set -euo pipefail
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
[ "$(id -u)" -eq 0 ] || { echo "fresh_machine: must run as root (mmdebstrap's chroot)"; exit 1; }

# shellcheck source=.ci/debian_root.sh
source "$(dirname "$0")/debian_root.sh"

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

root_scratch mj-fresh
commit=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes in the work tree are not tested; testing $commit"
fi
echo "packages: ${packages[*]}"

# The hooks run as root on this machine, in mmdebstrap's mount namespace,
# with the root's path as $1; these variables reach them, and their own
# shell expands them.
export MJ_REPO=$repo MJ_PROJECT=/usr/src/mouse_jiggler MJ_OUT=$scratch
export MJ_FIRST=${commands[0]} MJ_SECOND=${commands[1]}
# shellcheck disable=SC2016
clone='git clone --quiet --no-checkout "$MJ_REPO" "$1$MJ_PROJECT" &&
  git -C "$1$MJ_PROJECT" fetch --quiet "$MJ_REPO" HEAD &&
  git -C "$1$MJ_PROJECT" checkout --quiet --detach FETCH_HEAD'
# in_root NAME COMMAND_VARIABLE: a hook that runs the command in the
# project's directory in the root, as root with a clean environment; its
# output goes to NAME.log, its exit status to NAME.rc and its seconds to
# NAME.time. A failed command fails the hook, and mmdebstrap with it.
# shellcheck disable=SC2016
in_root() {
  printf '%s' 's=$(date +%s); rc=0
    chroot "$1" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      /bin/bash -c "cd $MJ_PROJECT && $'"$2"'" > "$MJ_OUT/'"$1"'.log" 2>&1 || rc=$?
    echo $(($(date +%s) - s)) > "$MJ_OUT/'"$1"'.time"; echo $rc > "$MJ_OUT/'"$1"'.rc"'
}
# What the skip check reads, taken out of the root before it goes, whether
# the second command passed or not.
# shellcheck disable=SC2016
keep_skips='mkdir -p "$MJ_OUT/build/Testing/Temporary" &&
  cp "$1$MJ_PROJECT/tests/skip_reasons.sh" "$MJ_OUT/" &&
  { cp "$1$MJ_PROJECT/build/default/Testing/Temporary/LastTest.log" "$MJ_OUT/build/Testing/Temporary/" || true; }'

step "mmdebstrap with the README's packages, then its two commands"
rc=0
mmdebstrap_root /dev/null --include="$(IFS=,; echo "${packages[*]}")" \
  --customize-hook="$clone" \
  --customize-hook="$(in_root first MJ_FIRST); exit \$rc" \
  --customize-hook="$(in_root second MJ_SECOND); $keep_skips; exit \$rc" \
  > "$scratch/mmdebstrap.log" 2>&1 || rc=$?

for name in first second; do
  [ -f "$scratch/$name.rc" ] || break
  echo "== $name: $(cat "$scratch/$name.time") s"
  if [ "$name" = first ]; then tail -n 2 "$scratch/first.log"; fi
done
if [ ! -f "$scratch/first.rc" ]; then
  tail -n 80 "$scratch/mmdebstrap.log"
  echo "fresh_machine: the root was not made (mmdebstrap exit $rc)"
  exit 1
fi
if [ "$(cat "$scratch/first.rc")" -ne 0 ]; then
  tail -n 80 "$scratch/first.log"
  echo "fresh_machine: the first command failed (exit $(cat "$scratch/first.rc"))"
  exit 1
fi
if [ ! -f "$scratch/second.rc" ]; then
  tail -n 80 "$scratch/mmdebstrap.log"
  echo "fresh_machine: the second command did not run (mmdebstrap exit $rc)"
  exit 1
fi
# The test summary, and each skipped test with the reason it printed. A
# test skipped for want of a package the README lists is a fault.
misled=0
sed -n '/tests passed/,$p' "$scratch/second.log" | grep -v -e 'sec\*proc' -e '^Label Time Summary' || true
if [ -f "$scratch/build/Testing/Temporary/LastTest.log" ]; then
  bash "$scratch/skip_reasons.sh" "$scratch/build" "${packages[@]}" || misled=1
fi
if [ "$(cat "$scratch/second.rc")" -ne 0 ]; then
  tail -n 80 "$scratch/second.log"
  echo "fresh_machine: the second command failed (exit $(cat "$scratch/second.rc"))"
  exit 1
fi
[ "$misled" -eq 0 ] || exit 1
[ "$rc" -eq 0 ] || { tail -n 40 "$scratch/mmdebstrap.log"; echo "fresh_machine: mmdebstrap failed (exit $rc)"; exit 1; }
step "fresh machine: both README commands pass"
