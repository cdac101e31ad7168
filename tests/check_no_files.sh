#!/usr/bin/env bash
# The library names no file: tests/no_files_host.c calls each function,
# with a background run that nudges, between two markers, and strace
# records every system call that takes a file name, from every thread.
# Between the markers there must be none. Exits 77 (skipped) without strace
# or where it may not trace.
#   check_no_files.sh HOST
set -euo pipefail
host=$1
skip() { echo "skipped: $*"; exit 77; }
command -v strace > /dev/null || skip "strace not found (package strace)"
log=$(mktemp)
trap 'rm -f "$log" "$log.err"' EXIT
strace -f -qq -e trace=%file -o "$log" true 2> "$log.err" ||
  skip "strace cannot trace here: $(head -n 1 "$log.err")"

# LeakSanitizer cannot work under a tracer; the other tests look for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
rc=0
strace -f -qq -e trace=%file -o "$log" "$host" || rc=$?
[ "$rc" -eq 0 ] || { echo "FAILED: the host ended with $rc"; exit 1; }
calls=$(awk '/mj-no-files-begin/ { inside = 1; next } /mj-no-files-end/ { inside = 0 } inside' "$log")
grep -q mj-no-files-end "$log" || { echo "FAILED: the trace holds no end marker"; exit 1; }
if [ -n "$calls" ]; then
  echo "FAILED: the library's calls named files:"
  echo "$calls"
  exit 1
fi
echo "no system call named a file between the first library call and the last"
