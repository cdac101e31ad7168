#!/usr/bin/env bash
# `cmake --install` puts mj_host and its manual page in place, the program
# runs from the installed tree with the installed library, also once the
# tree is moved, and the component mj_host holds these files alone, with
# the bash completion and the systemd user unit.
#   check_install.sh BUILD_DIR BINDIR MANDIR PROJECT_VERSION DATADIR UNIT_DIR
set -euo pipefail
build_dir=$1 bindir=$2 mandir=$3 version=$4 datadir=$5 unit_dir=$6
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/../expect.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/prefix" > /dev/null
expect "mj_host is installed as a program in $bindir" test -x "$scratch/prefix/$bindir/mj_host"
expect "mj_host.1 is installed in $mandir/man1" test -f "$scratch/prefix/$mandir/man1/mj_host.1"

mv "$scratch/prefix" "$scratch/moved"
host=$scratch/moved/$bindir/mj_host
expect "the installed mj_host runs from the moved tree" \
  test "$("$host" --version)" = "mj_host (libmouse_jiggler) $version"
expect "the installed mj_host loads the library of the moved tree" \
  grep -q "=> $scratch/moved/.*libmouse_jiggler" <(ldd "$host")

cmake --install "$build_dir" --prefix "$scratch/component" --component mj_host > /dev/null
files=$(cd "$scratch/component" && find . -type f -o -type l | sort | tr '\n' ' ')
want=$(printf './%s\n' "$bindir/mj_host" "$mandir/man1/mj_host.1" \
  "$datadir/bash-completion/completions/mj_host" "$unit_dir/mj-host.service" | sort | tr '\n' ' ')
expect "the component mj_host holds $want alone, not: $files" test "$files" = "$want"

[ "$fail" -eq 0 ] && echo "mj_host and mj_host.1 installed; the program runs from a moved tree"
exit "$fail"
