#!/usr/bin/env bash
# mj_host on a terminal rewrites one status line in place (carriage return,
# clear to the end of the line) with a bar counting down to the next nudge,
# and ends that line only after the final status; piped, it writes plain
# lines without control characters. The terminal is a pseudo-terminal made
# by script(1) from util-linux; without it the test is skipped (exit 77).
set -euo pipefail
host=$1
if ! command -v script > /dev/null; then
  echo "skipped: script (util-linux) is not installed, so there is no pseudo-terminal"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
options='{"dry_run":true,"interval_s":2}'
cmd=$(printf '%q ' "$host" --seconds 4 --options "$options")
script -qfec "$cmd" /dev/null > "$scratch/tty"
"$host" --seconds 1 --options "$options" > "$scratch/pipe"

fail() { echo "FAILED: $1"; echo "terminal output:"; od -c "$scratch/tty" | head -40; exit 1; }

# The terminal turns each "\n" into "\r\n". Split the output into the
# started line and the rest, which must be one rewritten line.
tty=$(cat "$scratch/tty"; echo .)
tty=${tty%.} # keeps the final line end
started=${tty%%$'\r\n'*}
rest=${tty#*$'\r\n'}
[[ $started == "mouse_jiggler "*": dry-run background run started" ]] || fail "first line: $started"
rewrite=$'\r\e[K'
[[ $rest == "$rewrite"* ]] || fail "the status does not start by clearing the line"
[[ $rest != *$'\n'*$'\n'* && $rest == *$'\r\n' ]] || fail "the status line is ended before the last reading"
readings=$(grep -o $'\e\\[K' <<< "$rest" | wc -l)
[ "$readings" -ge 4 ] || fail "$readings readings, expected at least 4 in 4 s"
last=${rest##*"$rewrite"}
[[ $last == "stopped  nudges "[1-9]*$'\r\n' ]] || fail "last reading: $last"
# interval 2 s, readings every second: the bar is full just after a nudge
# and half empty one second before the next.
full="[####################] next nudge in 2 s"
half="[##########----------] next nudge in 1 s"
[[ $rest == *"active  nudges "[0-9]*"  $full"* ]] || fail "no full countdown bar"
[[ $rest == *"active  nudges "[0-9]*"  $half"* ]] || fail "no half-empty countdown bar"
echo "terminal: $readings readings on one line, countdown bar shown"

if grep -q $'[\r\e]' "$scratch/pipe"; then
  echo "FAILED: piped output has control characters:"
  od -c "$scratch/pipe" | head
  exit 1
fi
grep -q '^stopped  nudges ' "$scratch/pipe" || { echo "FAILED: piped output:"; cat "$scratch/pipe"; exit 1; }
echo "piped: plain lines"
