#!/usr/bin/env bash
# mj_host's exit codes and messages: every usage error exits 2 with its
# message and then the usage text on standard error; a refusal by the
# library exits 1 with the library's message alone. The second argument
# picks the rows to run by their exit code; the accepted bounds of
# --seconds (exit 0) run with the usage errors.
set -euo pipefail
host=$1 group=$2

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"

# exits CODE MESSAGE ARG...: mj_host ARG... exits CODE, and the first line
# of its standard error is MESSAGE; prints what it saw.
exits() {
  local want_rc=$1 want=$2 rc=0 first
  shift 2
  "$host" "$@" > "$out" 2> "$err" || rc=$?
  first=$(head -n 1 "$err")
  local fault=""
  if [ "$rc" -ne "$want_rc" ]; then
    fault="exit code $rc, not $want_rc"
  elif [ "$first" != "$want" ]; then
    fault="message '$first'"
  elif [ "$want_rc" -eq 2 ] && ! grep -q '^usage: mj_host ' "$err"; then
    fault="no usage text after the message"
  elif [ "$want_rc" -eq 1 ] && [ "$(wc -l < "$err")" -ne 1 ]; then
    fault="more than the library's message on standard error"
  elif [ "$want_rc" -ne 0 ] && [ -s "$out" ]; then
    fault="wrote to standard output: $(head -c 200 "$out")"
  fi
  if [ -n "$fault" ]; then
    echo "$fault"
    return 1
  fi
  echo "ok     mj_host $* -> $rc: $first"
}

# row CODE MESSAGE ARG...: one row of the table, checked when this run
# picked its exit code.
row() {
  [ "$1" = "$group" ] || [ "$1$group" = 02 ] || return 0
  expect "mj_host ${*:3}" exits "$@"
}

range="a whole number from 0 to 31536000"
row 0 "" --seconds 0
row 0 "" --seconds 000 --json
row 2 "mj_host: --seconds needs a value" --seconds
row 2 "mj_host: --options needs a value" --json --options
row 2 "mj_host: --seconds takes $range, not ''" --seconds ''
row 2 "mj_host: --seconds takes $range, not '31536001'" --seconds 31536001
row 2 "mj_host: --seconds takes $range, not '9223372036854775807'" --seconds 9223372036854775807
row 2 "mj_host: --seconds takes $range, not '99999999999999999999999'" --seconds 99999999999999999999999
row 2 "mj_host: --seconds takes $range, not '-1'" --seconds -1
row 2 "mj_host: --seconds takes $range, not '+1'" --seconds +1
row 2 "mj_host: --seconds takes $range, not ' 1'" --seconds ' 1'
row 2 "mj_host: --seconds takes $range, not '1.5'" --seconds 1.5
row 2 "mj_host: --seconds takes $range, not '2s'" --seconds 2s
row 2 "mj_host: --seconds takes $range, not 'ten'" --seconds ten
row 2 "mj_host: unknown argument '--second'" --second 1
row 2 "mj_host: unknown argument '--seconds=1'" --seconds=1
row 2 "mj_host: unknown argument 'extra'" --nudge extra

injection="input injection is Windows-only (use dry_run on this platform)"
row 1 "mj_host: start refused: $injection" --options '{}'
row 1 "mj_host: start refused: $injection" --options ''
row 1 "mj_host: start refused: options must be a JSON object" --json --options '[]'
row 1 "mj_host: start refused: mode must be \"zen\" or \"move\"" --options '{"mode":"Zen","dry_run":true}'
row 1 "mj_host: nudge refused: $injection" --nudge --options '{"dry_run":false}'
row 1 "mj_host: nudge refused: mode must be \"zen\" or \"move\"" --nudge --options '{"mode":"","dry_run":true}'

exit "$fail"
