#!/usr/bin/env bash
# mj_host's manual page renders without a warning, names every long option
# that `mj_host --help` lists, and has a NAME line that whatis can read
# (when man-db's lexgrog is installed). Without groff there is nothing to
# render it with, and the test is skipped (exit 77).
#   check_mj_host_manual.sh MANUAL_PAGE HOST
set -euo pipefail
page=$1 host=$2
if ! command -v groff > /dev/null; then
  echo "skipped: groff not found (package groff-base)"
  exit 77
fi
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/../expect.sh"

# -ww: every warning; -z: no output, only the diagnostics.
warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1) || warnings="groff failed: $warnings"
expect "groff renders $page without warnings: $warnings" test -z "$warnings"

for option in $("$host" --help | grep -o -- '--[a-z]*' | sort -u); do
  expect "the manual page names $option" grep -qF -- "${option//-/\\-}" "$page"
done

if command -v lexgrog > /dev/null; then
  expect "lexgrog reads the NAME line" lexgrog "$page"
fi
[ "$fail" -eq 0 ] && echo "$page renders cleanly and names every option of --help"
exit "$fail"
