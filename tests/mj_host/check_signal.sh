#!/usr/bin/env bash
# mj_host stopped by SIGTERM or SIGINT: it stops its run, prints the status
# after the stop as its last line, and then ends by that same signal, so
# that this shell sees 143 or 130. The signal is sent once the host has
# shown a nudge, however long that takes on a loaded machine, and it has
# to cut short the longest --seconds allowed, a year.
#
# A script's background job starts with SIGINT ignored (only an
# interactive shell's jobs do not), and mj_host keeps it so, as other
# commands do: such a host goes on after SIGINT and SIGTERM still stops
# it. The other rows start it as an interactive shell would, with SIGINT
# at its default (env --default-signal).
set -euo pipefail
host=$1
limit_s=30
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failures=0

# shellcheck source=tests/poll.sh
source "$(dirname "$0")/../poll.sh"
readings() { grep -c '"active":1' "$out" || true; }
nudge_shown_or_ended() { grep -q '"nudges":[1-9]' "$out" || ended; }
two_more_readings_or_ended() { [ "$(readings)" -ge $((before + 2)) ] || ended; }

# run START SIGNALS WANT_STATUS: starts the host in the background (START
# is "default" or "ignored", what SIGINT is set to), sends each signal in
# turn once a nudge is shown (a signal before the last must leave it
# running) and checks the status this shell sees and the last line.
run() {
  local start=$1 want=$3 rc=0 sig last signals
  read -ra signals <<< "$2"
  local cmd=(env --default-signal=INT "$host")
  [ "$start" = ignored ] && cmd=(env --ignore-signal=INT "$host")
  : > "$out"  # here, not in the child, so that no poll reads the last row's lines
  "${cmd[@]}" --mechanism=none --json --seconds 31536000 --options '{"interval_s":1}' > "$out" &
  pid=$!
  if ! poll nudge_shown_or_ended || ! grep -q '"nudges":[1-9]' "$out"; then
    fail "no nudge shown within ${limit_s} s: $(tail -n 1 "$out")"
    return
  fi
  for sig in "${signals[@]}"; do
    before=$(readings)
    kill -s "$sig" "$pid"
    [ "$sig" = "${signals[-1]}" ] && break
    # Two readings, as one may have been on its way when the signal came.
    if ! poll two_more_readings_or_ended || ended; then
      fail "stopped by SIG$sig, which was ignored when it started"
      return
    fi
  done
  if ! poll ended; then
    fail "still running ${limit_s} s after SIG$sig"
    return
  fi
  wait "$pid" || rc=$?
  last=$(tail -n 1 "$out")
  if [ "$rc" -ne "$want" ]; then
    fail "exit status $rc, not $want"
  elif [[ $last != '{"host":{'*'"holding":0,'*'},"library":{"active":0,'*'"nudges":'[1-9]* ]]; then
    fail "the last line is not a stopped run's status: $last"
  else
    echo "ok     SIGINT $start, ${signals[*]} -> $rc, stopped after a nudge"
  fi
}

fail() {
  kill -s KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "FAILED SIGINT $start, ${signals[*]}: $1"
  failures=$((failures + 1))
}

run default TERM 143
run default INT 130
run ignored "INT TERM" 143

[ "$failures" -eq 0 ]
