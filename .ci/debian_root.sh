# shellcheck shell=bash
# Sourced by the scripts that work in a throwaway Debian 12 root: the cross
# build and autopkgtest, and the fresh-machine check, which makes a root of
# its own and uses only mirror_uri, in_root and root_remove. They need root
# and debootstrap.
#
#   mirror_uri             the first package source of this machine that
#                          serves bookworm
#   base_root TARBALL      a minimal bookworm root with its package lists,
#                          as a tar file; made once with debootstrap, or
#                          taken from $MJ_ROOT_CACHE when a run before made it
#   root_from BASE DIR     unpacks that tar into DIR, mounts /proc, /sys,
#                          /dev and the package cache of base_root into it
#   in_root DIR COMMAND    runs a shell command there, as root, with a clean
#                          environment
#   root_remove DIR        stops what still runs in DIR, unmounts
#                          everything below it, deepest first, and deletes
#                          it; it never deletes through a mount point
#   root_scratch PREFIX    makes the scratch directory $scratch, a new
#                          PREFIX.XXXXXX in ${TMPDIR:-/var/tmp}, and sets the
#                          traps that, on exit, end the running child step,
#                          root_remove $root (when set) and delete $scratch,
#                          which is kept when mounts remain in the root;
#                          `step TEXT` then prints TEXT with the seconds since
#   run_child COMMAND...   runs a long step as a child and waits for it, so
#                          that a signal's trap runs at once, not when the
#                          step ends; end_child stops that child and all it
#                          started
#
# $MJ_ROOT_CACHE, when set, is a directory that keeps the base root and the
# downloaded packages from one script to the next (.ci/run sets it for its
# run); without it each script downloads its own into its scratch directory.

# The first URI that serves bookworm itself, from one-line or deb822 sources.
mirror_uri() {
  local f
  if [ -f /etc/apt/sources.list ]; then
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                       if ($(i + 1) == "bookworm") { print $i; exit } }' /etc/apt/sources.list
  fi
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Stanzas are separated by blank lines; fields are "Name: value".
    awk 'BEGIN { RS = ""; FS = "\n" }
         { uri = ""; ok = 0; deb = 0
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^URIs:/) { split($i, w, " "); uri = w[2] }
             if ($i ~ /^Types:/ && $i ~ / deb( |$)/) deb = 1
             if ($i ~ /^Suites:/ && $i ~ / bookworm( |$)/) ok = 1
             if ($i ~ /^Enabled: *no/) ok = 0 }
           if (uri != "" && ok && deb) { print uri; exit } }' "$f"
  done
}

mj_cache=${MJ_ROOT_CACHE:-}

in_root() {
  chroot "$1" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c "$2"
}

# base_root TARBALL SCRATCH: SCRATCH holds the work and, without a cache,
# the downloaded packages.
base_root() {
  local tarball=$1 scratch=$2 mirror root extra=()
  local debs=${mj_cache:-$scratch}/debs
  mj_debs=$debs
  mkdir -p "$debs/debootstrap" "$debs/apt/partial"
  if [ -n "$mj_cache" ] && [ -f "$mj_cache/bookworm.tar" ]; then
    ln "$mj_cache/bookworm.tar" "$tarball" 2> /dev/null || cp "$mj_cache/bookworm.tar" "$tarball"
    echo "bookworm root from $mj_cache"
    return
  fi
  mirror=$(mirror_uri | head -n 1)
  [ -n "$mirror" ] || { echo "debian_root: no bookworm package source in /etc/apt"; return 1; }
  [[ "$mirror" == https:* ]] && extra=(--include=ca-certificates)
  root=$scratch/base
  echo "debootstrap bookworm from $mirror"
  debootstrap --variant=minbase --cache-dir="$debs/debootstrap" "${extra[@]}" bookworm "$root" "$mirror" \
    > "$scratch/debootstrap.log" 2>&1 || { tail -n 40 "$scratch/debootstrap.log"; return 1; }
  printf '%s\n' "deb $mirror bookworm main" > "$root/etc/apt/sources.list"
  # The downloaded packages stay in the shared cache, not in the root.
  printf '%s\n' 'APT::Keep-Downloaded-Packages "true";' 'Binary::apt::APT::Keep-Downloaded-Packages "true";' \
    > "$root/etc/apt/apt.conf.d/90keep"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  in_root "$root" "apt-get update -q" > "$scratch/update.log" 2>&1 ||
    { cat "$scratch/update.log"; return 1; }
  rm -rf "$root/var/cache/apt/archives"/*.deb
  tar -C "$root" -cf "$tarball" .
  rm -rf --one-file-system "$root"
  if [ -n "$mj_cache" ]; then cp "$tarball" "$mj_cache/bookworm.tar"; fi
  return 0
}

root_from() {
  local tarball=$1 root=$2
  mkdir -p "$root"
  tar -C "$root" -xf "$tarball"
  mount -t proc proc "$root/proc"
  mount --bind /sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount --bind "$mj_debs/apt" "$root/var/cache/apt/archives"
}

root_remove() {
  local root=$1 pid mounts m
  [ -d "$root" ] || return 0
  # The kernel names processes' roots and mount points by their canonical
  # path; a root named otherwise would match none of them.
  root=$(realpath -e "$root")
  for pid in /proc/[0-9]*; do
    if [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ]; then
      kill -KILL "${pid#/proc/}" 2>/dev/null || true
    fi
  done
  mounts=$(awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r)
  for m in $mounts; do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
  if awk -v r="$root" 'index($2, r "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    echo "debian_root: mounts remain below $root; not deleting it"
    return 1
  fi
  rm -rf --one-file-system "$root"
}

root_scratch() {
  scratch=$(realpath "$(mktemp -d "${TMPDIR:-/var/tmp}/$1.XXXXXX")")
  root=
  child=
  trap root_scratch_cleanup EXIT
  trap 'exit 130' INT TERM
  start=$SECONDS
}

root_scratch_cleanup() {
  local rc=$?
  end_child
  # The root lies inside the scratch directory, and a bind mount of the same
  # file system is no bar to rm --one-file-system: with mounts left in the
  # root, nothing is deleted.
  if [ -n "$root" ] && ! root_remove "$root"; then
    echo "debian_root: $scratch is kept, with what is still mounted in it"
    exit 1
  fi
  rm -rf --one-file-system "$scratch"
  exit "$rc"
}

run_child() {
  local rc=0
  "$@" &
  child=$!
  wait "$child" || rc=$?
  child=
  return "$rc"
}

end_child() {
  if [ -n "${child:-}" ]; then kill_tree "$child"; fi
  child=
}

# kill_tree PID: stops PID first, so that it starts nothing more, then ends
# its children, theirs, and itself.
kill_tree() {
  local kid
  kill -STOP "$1" 2> /dev/null || return 0
  for kid in $(pgrep -P "$1"); do kill_tree "$kid"; done
  kill -KILL "$1" 2> /dev/null || true
}

step() { echo "== $* ($((SECONDS - start)) s)"; }
