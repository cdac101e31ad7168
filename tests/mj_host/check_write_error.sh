#!/usr/bin/env bash
# mj_host whose standard output cannot be written says so, as a command
# that lost its output must: "mj_host: write error: " and the reason on
# standard error, exit status 1. Every mode is run against /dev/full,
# where each write fails with ENOSPC; a run stops at its first failed
# write, so a run of a year ends at once. A command that writes nothing to
# standard output (a usage error, a refused start or plain nudge) has no
# write error to report.
#
# A run stopped by SIGTERM or SIGINT whose final status cannot be written
# reports it and still ends by that signal. There the output is a pipe
# whose reader goes away while the host is held stopped, between its last
# reading and the signal; SIGPIPE is ignored, so that the write fails with
# EPIPE instead of ending the host.
#
# JSON_C is 1 where mj_host reads --options itself: a text the library
# would refuse is then a usage error, before anything is written.
#   check_write_error.sh HOST JSON_C
set -euo pipefail
host=$1 json_c=$2
limit_s=30
options='{"interval_s":1}'
full="mj_host: write error: No space left on device"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
err=$scratch/err
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/../expect.sh"

# reports CODE STDERR ARG...: mj_host ARG... >/dev/full exits CODE and its
# standard error has the lines of STDERR, each a glob. `timeout` bounds a
# run that goes on after its output has failed.
reports() {
  local want_rc=$1 want=$2 rc=0 got
  shift 2
  timeout "$limit_s" "$host" "$@" > /dev/full 2> "$err" || rc=$?
  got=$(cat "$err")
  # shellcheck disable=SC2053 # the expected standard error is a glob
  if [ "$rc" -ne "$want_rc" ] || [[ $got != $want ]] ||
    [ "$(wc -l <<< "$got")" -ne "$(wc -l <<< "$want")" ]; then
    echo "exit code $rc (want $want_rc), standard error '$got'"
    return 1
  fi
  echo "ok     mj_host $* > /dev/full -> $rc: ${got//$'\n'/ | }"
}

# row CODE STDERR ARG...: one row of the table.
row() { expect "mj_host ${*:3} > /dev/full" reports "$@"; }

year=31536000
none=--mechanism=none
row 1 "$full" $none --seconds "$year" --options "$options"
row 1 "$full" $none --seconds 0
row 1 "$full" $none --json --seconds "$year" --options "$options"
row 1 "$full" $none --nudge
row 1 "$full" $none --nudge --json
row 1 "$full" --help
row 1 "$full" -h
row 1 "$full" --version
row 1 "$full" --list-mechanisms
row 2 "mj_host: unrecognized option '--bogus'"$'\n'"Try 'mj_host --help'." --bogus
if [ "$json_c" = 1 ]; then
  row 2 "mj_host: --options is not one JSON object: '[]'"$'\n'"Try 'mj_host --help'." \
    $none --nudge --json --options '[]'
else
  row 1 "mj_host: nudge refused: *"$'\n'"$full" $none --nudge --json --options '[]'
  row 1 "mj_host: nudge refused: *" $none --nudge --options '[]'
  row 1 "mj_host: start refused: *" $none --options '[]'
fi
# With a COMMAND the status goes to standard error: standard output is
# COMMAND's alone, and mj_host's full one is no fault of mj_host's.
row 0 "mouse_jiggler *: background run started, *"$'\n'"none  active  *"$'\n'"none  stopped  *" \
  $none sh -c 'exit 0'

# shellcheck source=tests/poll.sh
source "$(dirname "$0")/../poll.sh"
held() { [[ $(< "/proc/$pid/stat") =~ \)\ T ]]; }

# stopped_by SIGNAL CODE: a run, its output a pipe, shows a reading; held
# stopped, it loses the pipe's reader and gets SIGNAL, then goes on. Its
# final status cannot be written: it must report that and end by SIGNAL,
# which this shell sees as CODE.
stopped_by() {
  local sig=$1 want_rc=$2 rc=0 got
  local fifo=$scratch/fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  env --default-signal=INT --ignore-signal=PIPE "$host" --mechanism=none --json --seconds "$year" \
    --options "$options" > "$fifo" 2> "$err" &
  pid=$!
  exec 3< "$fifo"
  if ! read -r -t "$limit_s" _ <&3; then
    exec 3<&-
    echo "no reading within $limit_s s"
    kill -s KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    return 1
  fi
  kill -s STOP "$pid"
  poll held || true
  exec 3<&-
  kill -s "$sig" "$pid"
  kill -s CONT "$pid"
  if ! poll ended; then
    echo "still running $limit_s s after SIG$sig"
    kill -s KILL "$pid"
    wait "$pid" 2> /dev/null || true
    return 1
  fi
  wait "$pid" || rc=$?
  got=$(cat "$err")
  if [ "$rc" -ne "$want_rc" ] || [ "$got" != "mj_host: write error: Broken pipe" ]; then
    echo "exit code $rc (want $want_rc), standard error '$got'"
    return 1
  fi
  echo "ok     SIG$sig, final status to a closed pipe -> $rc: $got"
}

expect "a run stopped by SIGTERM whose final status fails" stopped_by TERM 143
expect "a run stopped by SIGINT whose final status fails" stopped_by INT 130

exit "$fail"
