# shellcheck shell=bash
# Sourced by the scripts that work in throwaway Debian 12 roots: the
# autopkgtests, the cross build and the fresh-machine check. Debian's tools
# make, enter and remove those roots (mmdebstrap, autopkgtest-virt-unshare,
# sbuild's unshare mode), each in namespaces of its own: nothing is mounted
# in this machine's mount namespace. What is left here is the package
# source, the options every root is made with, and the scratch directory
# and process group that a failed or interrupted run must not leave behind.
#
#   mirror_uri             the first package source of this machine that
#                          serves bookworm
#   mmdebstrap_root TARGET [OPTION...]
#                          runs mmdebstrap (in its unshare mode, as a process
#                          group of its own) with the options every root
#                          takes, then OPTION..., for bookworm from mirror_uri
#                          into TARGET (a tarball, or /dev/null for none)
#   base_root TARBALL      a minimal bookworm root with its package lists, as
#                          a tar file; taken from $MJ_ROOT_CACHE when a run
#                          before made it there
#   root_scratch PREFIX    makes the scratch directory $scratch, a new
#                          PREFIX.XXXXXX in ${TMPDIR:-/var/tmp}, which the
#                          tools also take as TMPDIR, and sets the traps
#                          that, on exit, end the running step and delete
#                          $scratch; `step TEXT` then prints TEXT with the
#                          seconds since
#   in_group COMMAND...    runs a long step as the leader of a process group
#                          of its own and waits for it, so that a signal's
#                          trap runs at once and ends the whole group; when
#                          the step ends, what is left of its group is ended
#
# $MJ_ROOT_CACHE, when set, is a directory that keeps the base root from one
# script to the next (.ci/run sets it for its run).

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

# Every root: minbase with merged /usr made by the hook, not by the usrmerge
# package (which brings perl and would hide a test's missing Depends:);
# dpkg skips its fsync calls in these throwaway roots.
mmdebstrap_root() {
  local target=$1 mirror extra=()
  shift
  mirror=$(mirror_uri | head -n 1)
  [ -n "$mirror" ] || { echo "debian_root: no bookworm package source in /etc/apt"; return 1; }
  [[ "$mirror" == https:* ]] && extra=(--include=ca-certificates)
  echo "mmdebstrap bookworm from $mirror"
  in_group env TMPDIR="$scratch" mmdebstrap --mode=unshare --variant=minbase \
    --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr --dpkgopt=force-unsafe-io "${extra[@]}" \
    "$@" bookworm "$target" "deb $mirror bookworm main"
}

# The base root keeps apt-utils and the package lists, which autopkgtest and
# sbuild need to install what a test or a build depends on.
base_root() {
  local tarball=$1 cache=${MJ_ROOT_CACHE:-}
  if [ -n "$cache" ] && [ -f "$cache/bookworm.tar" ]; then
    ln "$cache/bookworm.tar" "$tarball" 2> /dev/null || cp "$cache/bookworm.tar" "$tarball"
    echo "bookworm root from $cache"
    return
  fi
  mmdebstrap_root "$tarball" --include=apt-utils --skip=cleanup/apt/lists > "$scratch/mmdebstrap.log" 2>&1 ||
    { tail -n 40 "$scratch/mmdebstrap.log"; return 1; }
  if [ -n "$cache" ]; then cp "$tarball" "$cache/bookworm.tar"; fi
}

root_scratch() {
  scratch=$(realpath "$(mktemp -d "${TMPDIR:-/var/tmp}/$1.XXXXXX")")
  group=
  trap root_scratch_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  start=$SECONDS
}

root_scratch_cleanup() {
  local rc=$?
  end_group
  rm -rf --one-file-system "$scratch"
  exit "$rc"
}

# Bash without job control starts a background command in the shell's own
# process group, where it leads none, so setsid makes it the leader of a new
# one without forking: its pid is the group's id.
# mmdebstrap and sbuild finish a running hook or command before they act on
# SIGTERM, and SIGKILL to them alone leaves their children running in the
# root, so the whole group is killed. What the step leaves running in its
# group when it ends (a tool's helper that outlived it) is killed too.
in_group() {
  local rc=0
  setsid "$@" &
  group=$!
  wait "$group" || rc=$?
  end_group
  return "$rc"
}

# end_group: kills the step's group and waits, for up to 10 s, until none of
# it is left, so that nothing writes into $scratch as it is deleted.
end_group() {
  [ -n "${group:-}" ] || return 0
  kill -KILL -- "-$group" 2> /dev/null || true
  wait "$group" 2> /dev/null || true
  for _ in $(seq 100); do
    pgrep -g "$group" > /dev/null || break
    sleep 0.1
  done
  group=
}

step() { echo "== $* ($((SECONDS - start)) s)"; }
