#!/usr/bin/env bash
# mj_host's systemd user unit, as `cmake --install` puts it in place:
# `systemd-analyze verify --user` accepts it without a word (its program
# and its manual page found where they were installed), it names the
# installed mj_host, and it belongs to the graphical session, started
# after it and stopped with it.
#   check_user_unit.sh BUILD_DIR BINDIR MANDIR UNIT_DIR
set -euo pipefail
build_dir=$1 bindir=$2 mandir=$3 unit_dir=$4
for tool in systemd-analyze:systemd man:man-db; do
  if ! command -v "${tool%%:*}" > /dev/null; then
    echo "skipped: ${tool%%:*} not found (package ${tool#*:})"
    exit 77
  fi
done
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/../expect.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

prefix=$scratch/prefix
cmake --install "$build_dir" --prefix "$prefix" --component mj_host > /dev/null
unit=$prefix/$unit_dir/mj-host.service
expect "the unit is installed in $unit_dir" test -f "$unit"

# The user manager that verify sets up wants a runtime directory; the
# unit's Documentation= is looked up with man, here in the installed tree.
mkdir "$scratch/runtime"
verdict=$(XDG_RUNTIME_DIR=$scratch/runtime MANPATH=$prefix/$mandir \
  systemd-analyze verify --user "$unit" 2>&1) || verdict="exit status $?: $verdict"
expect "systemd-analyze verify --user accepts the unit without a word: $verdict" test -z "$verdict"

# key=value lines of the unit, one of them at a time.
has() { grep -qxF -- "$1" "$unit"; }
expect "ExecStart names the installed mj_host" has "ExecStart=$prefix/$bindir/mj_host"
for line in PartOf=graphical-session.target After=graphical-session.target \
  WantedBy=graphical-session.target; do
  expect "the unit has $line" has "$line"
done

[ "$fail" -eq 0 ] && echo "the installed user unit verifies and runs the installed mj_host"
exit "$fail"
