#!/usr/bin/env bash
# Checks what debian_root.sh promises the scripts that make roots: one that
# gets SIGTERM in the middle of a long step (in_group) ends at once, with
# the whole process group of that step, and deletes its scratch directory.
# The step here ignores SIGTERM and has a child that does too, as mmdebstrap
# and sbuild finish a running hook or command first. And a step that ends
# leaves nothing of its group running. Takes about a second; needs no root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The script under test: notes its scratch directory, then waits in a step
# that notes its own pid and its child's.
cat > "$work/script.sh" << 'EOF'
# shellcheck source=.ci/debian_root.sh
source "$1/debian_root.sh"
TMPDIR=$2 root_scratch mj-interrupt
echo "$scratch" > "$2/scratch"
in_group bash -c 'trap "" TERM; sleep 300 & echo $$ $! > "$0/pids.new"; mv "$0/pids.new" "$0/pids"; wait' "$2"
EOF
bash "$work/script.sh" "$here" "$work" &
script=$!
for _ in $(seq 100); do
  [ -f "$work/pids" ] && break
  sleep 0.1
done
[ -f "$work/pids" ] || { echo "interrupt: the step did not start"; exit 1; }
read -r step child < "$work/pids"
kill -TERM "$script"
fail=0
# A script that does not end the step's group waits for it: end it then.
for _ in $(seq 50); do
  kill -0 "$script" 2> /dev/null || break
  sleep 0.1
done
if kill -0 "$script" 2> /dev/null; then
  echo "interrupt: the script still runs 5 s after SIGTERM"
  kill -KILL "$script" "$step" "$child" 2> /dev/null || true
  fail=1
fi
rc=0
wait "$script" || rc=$?
[ "$fail" -eq 1 ] || [ "$rc" -eq 143 ] || { echo "interrupt: the script ended with $rc, not 143 (SIGTERM)"; fail=1; }
for pid in "$step" "$child"; do
  if kill -0 "$pid" 2> /dev/null; then
    echo "interrupt: process $pid of the step still runs"
    kill -KILL "$pid"
    fail=1
  fi
done
if [ -e "$(cat "$work/scratch")" ]; then echo "interrupt: the scratch directory is left"; fail=1; fi

# A step that ends and leaves a process of its group running (as a tool
# whose helper outlives it) has that process ended with it.
cat > "$work/leftover.sh" << 'EOF'
# shellcheck source=.ci/debian_root.sh
source "$1/debian_root.sh"
TMPDIR=$2 root_scratch mj-interrupt
in_group bash -c 'sleep 300 & echo $! > "$0/leftover"' "$2"
EOF
bash "$work/leftover.sh" "$here" "$work"
if kill -0 "$(cat "$work/leftover")" 2> /dev/null; then
  echo "interrupt: a process that the step left in its group still runs"
  kill -KILL "$(cat "$work/leftover")"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "interrupt: SIGTERM ended the step's process group and removed the scratch directory;" \
  "a step's leftover process ended with it"
exit "$fail"
