#!/usr/bin/env bash
# mj_host stops its run on SIGTERM and on SIGINT: it exits 0 and its last
# line is the status after the stop. SIGINT comes before the longest
# --seconds allowed, a year, has run out.
set -euo pipefail
host=$1
for sig in TERM INT; do
  out=$(mktemp)
  limit=()
  [ "$sig" = INT ] && limit=(--seconds 31536000)
  "$host" --json --options '{"dry_run":true,"interval_s":1}' "${limit[@]}" > "$out" &
  pid=$!
  sleep 1.6
  kill -s "$sig" "$pid"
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
