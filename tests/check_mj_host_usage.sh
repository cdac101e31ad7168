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
failures=0

# expect CODE MESSAGE ARG...: the first line of standard error is MESSAGE.
expect() {
  local want_rc=$1 want=$2 rc=0 first
  shift 2
  [ "$want_rc" = "$group" ] || [ "$want_rc$group" = 02 ] || return 0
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
    echo "FAILED mj_host $*: $fault"
    failures=$((failures + 1))
  else
    echo "ok     mj_host $* -> $rc: $first"
  fi
}

range="a whole number from 0 to 31536000"
expect 0 "" --seconds 0
expect 0 "" --seconds 000 --json
expect 2 "mj_host: --seconds needs a value" --seconds
expect 2 "mj_host: --options needs a value" --json --options
expect 2 "mj_host: --seconds takes $range, not ''" --seconds ''
expect 2 "mj_host: --seconds takes $range, not '31536001'" --seconds 31536001
expect 2 "mj_host: --seconds takes $range, not '9223372036854775807'" --seconds 9223372036854775807
expect 2 "mj_host: --seconds takes $range, not '99999999999999999999999'" --seconds 99999999999999999999999
expect 2 "mj_host: --seconds takes $range, not '-1'" --seconds -1
expect 2 "mj_host: --seconds takes $range, not '+1'" --seconds +1
expect 2 "mj_host: --seconds takes $range, not ' 1'" --seconds ' 1'
expect 2 "mj_host: --seconds takes $range, not '1.5'" --seconds 1.5
expect 2 "mj_host: --seconds takes $range, not '2s'" --seconds 2s
expect 2 "mj_host: --seconds takes $range, not 'ten'" --seconds ten
expect 2 "mj_host: unknown argument '--second'" --second 1
expect 2 "mj_host: unknown argument '--seconds=1'" --seconds=1
expect 2 "mj_host: unknown argument 'extra'" --nudge extra

injection="input injection is Windows-only (use dry_run on this platform)"
expect 1 "mj_host: start refused: $injection" --options '{}'
expect 1 "mj_host: start refused: $injection" --options ''
expect 1 "mj_host: start refused: options must be a JSON object" --json --options '[]'
expect 1 "mj_host: start refused: mode must be \"zen\" or \"move\"" --options '{"mode":"Zen","dry_run":true}'
expect 1 "mj_host: nudge refused: $injection" --nudge --options '{"dry_run":false}'
expect 1 "mj_host: nudge refused: mode must be \"zen\" or \"move\"" --nudge --options '{"mode":"","dry_run":true}'

[ "$failures" -eq 0 ]
