#!/usr/bin/env bash
# mj_host piped, as text and with --json: plain lines without control
# characters, none repeating the one before; the running time never goes
# back, and it has moved on between the first two readings (at an interval
# of a second, each reading counts one more nudge). The last line,
# the stopped run, is checked by mj_host_counts_nudges and
# mj_host_json_ends_stopped.
set -euo pipefail
host=$1
options='{"interval_s":1}'
failures=0

# check MODE: runs mj_host piped and checks its readings.
check() {
  local mode=$1 lines running fault="" n
  local args=(--mechanism=none --seconds 3 --options "$options")
  [ "$mode" = json ] && args+=(--json)
  lines=$("$host" "${args[@]}")
  if [ "$mode" = json ]; then
    running=$(sed -n 's/.*"active":1,.*"running_s":\([0-9]*\),.*/\1/p' <<< "$lines")
  else
    running=$(sed -n 's/^none  active .*  running \([0-9]*\) s$/\1/p' <<< "$lines")
  fi
  n=$(wc -l <<< "$running")
  if grep -q $'[\r\e]' <<< "$lines"; then
    fault="control characters in piped output"
  elif [ -n "$(uniq -d <<< "$lines")" ]; then
    fault="a line repeats the one before: $(uniq -d <<< "$lines" | head -n 1)"
  elif [ -z "$running" ] || [ "$n" -lt 2 ]; then
    fault="fewer than two active readings in 3 s"
  elif [ "$(sort -n <<< "$running")" != "$running" ]; then
    fault="the running time goes back: $(tr '\n' ' ' <<< "$running")"
  elif [ "$(sed -n 1p <<< "$running")" -ge "$(sed -n 2p <<< "$running")" ]; then
    fault="the first two readings are in the same second: $(tr '\n' ' ' <<< "$running")"
  fi
  if [ -n "$fault" ]; then
    echo "FAILED $mode: $fault"
    printf '%s\n' "$lines"
    failures=$((failures + 1))
  else
    echo "ok     $mode: $n active readings, running $(tr '\n' ' ' <<< "$running")s"
  fi
}

check text
check json

# Piped as text, as under a service manager, a line goes out only when the
# counts, the hold or an error change, not as the seconds pass: in 4 s of a
# minute's interval, the started line, the first reading and the stopped
# run's, whatever the running time shows.
lines=$("$host" --mechanism=none --seconds 4 --interval 60)
if [ "$(wc -l <<< "$lines")" -ne 3 ] || ! grep -q '^none  active  nudges 0  ' <<< "$lines"; then
  echo "FAILED text at a minute's interval: not just the three lines"
  printf '%s\n' "$lines"
  failures=$((failures + 1))
else
  echo "ok     text at a minute's interval: three lines in 4 s"
fi
[ "$failures" -eq 0 ]
