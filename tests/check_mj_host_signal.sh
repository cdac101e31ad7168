#!/usr/bin/env bash
# mj_host stops its run on SIGTERM and on SIGINT: it exits 0 and its last
# line is the status after the stop. The signal is sent once the host has
# shown a nudge, however long that takes on a loaded machine; SIGINT comes
# before the longest --seconds allowed, a year, has run out.
set -euo pipefail
host=$1
limit_s=30
# poll COMMAND...: runs the command every 0.1 s until it succeeds, and fails
# once limit_s seconds have passed.
poll() {
  local tries=0
  until "$@"; do
    [ "$tries" -lt $((limit_s * 10)) ] || return 1
    sleep 0.1
    tries=$((tries + 1))
  done
}
ended() { ! kill -0 "$pid" 2>/dev/null; }  # bash reaps the child as soon as it ends
nudge_shown_or_ended() { grep -q '"nudges":[1-9]' "$out" || ended; }
for sig in TERM INT; do
  out=$(mktemp)
  limit=()
  [ "$sig" = INT ] && limit=(--seconds 31536000)
  "$host" --json --options '{"dry_run":true,"interval_s":1}' "${limit[@]}" > "$out" &
  pid=$!
  if ! poll nudge_shown_or_ended || ! grep -q '"nudges":[1-9]' "$out"; then
    kill "$pid" 2>/dev/null || true
    echo "SIG$sig: no nudge shown within ${limit_s} s: $(tail -n 1 "$out")"
    rm -f "$out"
    exit 1
  fi
  kill -s "$sig" "$pid"
  if ! poll ended; then
    kill -s KILL "$pid"
    echo "SIG$sig: still running ${limit_s} s after the signal"
    rm -f "$out"
    exit 1
  fi
  rc=0
  wait "$pid" || rc=$?
  last=$(tail -n 1 "$out")
  rm -f "$out"
  if [ "$rc" -ne 0 ]; then echo "SIG$sig: exit code $rc"; exit 1; fi
  case "$last" in
    '{"active":0,'*'"nudges":'[1-9]*) echo "SIG$sig: stopped after a nudge" ;;
    *) echo "SIG$sig: last line is not a stopped run's status: $last"; exit 1 ;;
  esac
done
