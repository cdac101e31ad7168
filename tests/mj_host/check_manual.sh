#!/usr/bin/env bash
# mj_host's manual page renders without a warning, names every long option
# that `mj_host --help` lists, tells each key of the options text, and has
# a NAME line that whatis can read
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

# A user of the mj-host package, without the library's header, learns
# every key of the options there: its flag, type, range and default, and
# what only_when_idle lets the idle time reach. The page is read as text,
# unhyphenated, on one line.
# grotty's -cbou: plain characters, no overstriking to take out again.
text=$(LC_ALL=C groff -man -Tascii -P-cbou -rHY=0 -rLL=1000n "$page" 2> /dev/null | tr -s ' \n' ' ')
for phrase in \
  '"interval_s", --interval=SECONDS A whole number from 1 to 3600, the seconds between nudges; default 60' \
  '"mode", --mode=MODE The string "zen" or "move" (the word alone for the flag); default "zen"' \
  '"dx", "dy", --dx=N, --dy=N Whole numbers from -200 to 200, the motion of mode "move" in pixels, rightwards and downwards; default 1 each' \
  '"only_when_idle", --always true or false; default true' \
  'the idle time can reach nearly twice the interval' \
  'keep the interval under half the screen lock'"'"'s timeout'; do
  expect "the manual page says: $phrase" grep -qF -- "$phrase" <<< "$text"
done

if command -v lexgrog > /dev/null; then
  expect "lexgrog reads the NAME line" lexgrog "$page"
fi
[ "$fail" -eq 0 ] && echo "$page renders cleanly and names every option of --help"
exit "$fail"
