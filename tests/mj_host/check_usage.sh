#!/usr/bin/env bash
# mj_host's options, exit codes and messages, from one table. A usage error
# exits 2 with exactly two lines on standard error: the fault, then "Try
# 'mj_host --help'."; a refusal by the library exits 1 with the library's
# message alone; an accepted command line exits 0 with nothing on standard
# error, and its first line of standard output is checked; a COMMAND that
# cannot run exits 127 or 126 with mj_host's message alone. Nothing but an
# accepted command writes to standard output. The second argument picks the
# rows to run by their exit code, 2 or 1; the accepted ones (exit 0) run
# with the usage errors, those of a COMMAND with the refusals. The version
# --version must show is the build's; X11 (and WAYLAND) is 1 when mj_host
# is built with its x11 (wayland) mechanism, 0 when it is not; JSON_C is 1
# when it reads --options itself (with json-c), 0 when it hands the text
# to the library.
#   check_usage.sh HOST EXIT_CODE PROJECT_VERSION X11 WAYLAND JSON_C
set -euo pipefail
host=$1 group=$2 version=$3 x11=$4 wayland=$5 json_c=$6

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
try="Try 'mj_host --help'."
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/../expect.sh"
# shellcheck source=tests/header_texts.sh
source "$(dirname "$0")/../header_texts.sh"
mj_need_header

# exits CODE TEXT ARG...: mj_host ARG... exits CODE; for exit code 0, TEXT
# is a glob for the first line of standard output, otherwise it is the
# first line of standard error. Prints what it saw.
exits() {
  local want_rc=$1 want=$2 rc=0 first fault=""
  shift 2
  "$host" "$@" > "$out" 2> "$err" || rc=$?
  if [ "$want_rc" -eq 0 ]; then first=$(head -n 1 "$out"); else first=$(head -n 1 "$err"); fi
  # shellcheck disable=SC2053 # the expected output of an accepted command is a glob
  if [ "$rc" -ne "$want_rc" ]; then
    fault="exit code $rc, not $want_rc"
  elif [ "$want_rc" -eq 0 ] && [[ $first != $want ]]; then
    fault="first line of standard output '$first'"
  elif [ "$want_rc" -ne 0 ] && [ "$first" != "$want" ]; then
    fault="message '$first'"
  elif [ "$want_rc" -eq 0 ] && [ -s "$err" ]; then
    fault="wrote to standard error: $(head -c 200 "$err")"
  elif [ "$want_rc" -eq 2 ] && [ "$(tail -n +2 "$err")" != "$try" ]; then
    fault="standard error after the message is not just \"$try\": $(tail -n +2 "$err" | head -c 200)"
  elif [ "$want_rc" -ne 0 ] && [ "$want_rc" -ne 2 ] && [ "$(wc -l < "$err")" -ne 1 ]; then
    fault="more than the one message on standard error"
  elif [ "$want_rc" -ne 0 ] && [ -s "$out" ]; then
    fault="wrote to standard output: $(head -c 200 "$out")"
  fi
  if [ -n "$fault" ]; then
    echo "$fault"
    return 1
  fi
  echo "ok     mj_host $* -> $rc: $first"
}

# row CODE TEXT ARG...: one row of the table, checked when this run picked
# its exit code (0 goes with 2, 126 and 127 with 1).
row() {
  local picked=1
  case $1 in 0 | 2) picked=2 ;; esac
  [ "$picked" = "$group" ] || return 0
  expect "mj_host ${*:3}" exits "$@"
}

# The session has no display and no desktop bus, so that nothing but the
# routes named can be taken.
unset DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus

none=--mechanism=none
started="mouse_jiggler *: background run started, nudges carried out by none (none)"
row 0 "$started" $none --seconds 0
row 0 "$started" --mechanism none --seconds=0
row 0 "$started" --mech=none --sec=0  # getopt_long takes any prefix that names one option
row 0 '{"host":{"mechanism":"none",*},"library":{"active":1,*}}' $none --seconds 000 --json
row 0 '{"host":{*},"library":{"active":1,*}}' $none --json --seconds=0 --options '{"dry_run":true}'
row 0 '{"host":{*},"library":{"active":1,*"interval_s":7,*"dry_run":1,*}}' $none --seconds=0 --json --options='{"interval_s":7}'
row 0 '{"host":{*},"library":{"active":1,*"interval_s":60,*"dry_run":1,*}}' $none --seconds=0 --json --options='{}'
row 0 '{"host":{*},"library":{"active":1,*"interval_s":9,*"dry_run":1,*}}' $none --seconds=0 --json --options=' {"interval_s":9}'
row 0 "nudge made: dry-run *" $none --nudge --options='{"dry_run":true}'
row 0 "Usage: mj_host [[]OPTION[]]... [[]--seconds=N[]]" --help
row 0 "Usage: mj_host [[]OPTION[]]... [[]--seconds=N[]]" -h
row 0 "mj_host (libmouse_jiggler) $version" --version
row 0 "auto" --list-mechanisms
# The options' flags make the library's text, with none's interval where
# none is given; each flag's last value counts.
flags='"mode":"move","interval_s":5,"dx":3,"dy":-4,"only_when_idle":0,"dry_run":1,'
row 0 "{\"host\":{*},\"library\":{\"active\":1,$flags*}}" \
  $none --interval=5 --mode=move --dx=3 --dy=-4 --always --seconds=0 --json
row 0 "{\"host\":{*},\"library\":{\"active\":1,\"mode\":\"zen\",\"interval_s\":2,\"dx\":1,\"dy\":1,\"only_when_idle\":1,*}}" \
  $none --mode=move --mode zen --seconds=0 --json
row 0 '{"host":{*},"library":{"active":1,*"interval_s":3600,*}}' $none --interval 1 --interval=3600 --seconds=0 --json

range="a whole number from 0 to 31536000"
mechanisms="auto, none, wayland, x11, gnome, portal, screensaver or logind"
row 2 "mj_host: option '--seconds' needs a value" --seconds
row 2 "mj_host: option '--options' needs a value" --json --options
row 2 "mj_host: option '--mechanism' needs a value" --mechanism
row 2 "mj_host: option '--json' takes no value" --json=1
row 2 "mj_host: option '--version' takes no value" --version=2
row 2 "mj_host: unrecognized option '--bogus'" --bogus
row 2 "mj_host: unrecognized option '--secondsx=1'" --secondsx=1
row 2 "mj_host: invalid option -- 'x'" -x
row 2 "mj_host: --nudge makes one nudge and exits: it takes no COMMAND ('extra')" --nudge extra
row 2 "mj_host: --nudge makes one nudge and exits: it takes no --pid" --nudge --pid=1
row 2 "mj_host: a run with COMMAND ('--json') lasts as long as it: it takes no --seconds" --seconds 0 -- --json
row 2 "mj_host: a run with COMMAND ('true') lasts as long as it: it takes no --pid" --pid 1 true
row 2 "mj_host: --pid: the run lasts as long as that process: it takes no --seconds" --pid=1 --seconds=3
row 2 "mj_host: --list-mechanisms takes no other option or operand" --list-mechanisms --json
pid="a process id, a whole number from 1"
row 2 "mj_host: --pid takes $pid, not '0'" --pid=0
row 2 "mj_host: --pid takes $pid, not '-5'" --pid -5
row 2 "mj_host: --pid takes $pid, not '2147483648'" --pid=2147483648
row 2 "mj_host: --pid takes $pid, not 'self'" --pid=self
row 2 "mj_host: option '--pid' needs a value" --pid
row 2 "mj_host: option '--always' takes no value" --always=yes
row 2 "mj_host: --version takes no other option or operand" --version extra
row 2 "mj_host: --version takes no other option or operand" --json --version
row 2 "mj_host: --help takes no other option or operand" --help --seconds=3
row 2 "mj_host: --help takes no other option or operand" -h -h
row 2 "mj_host: --nudge makes one nudge and exits: it takes no --seconds" --nudge --seconds=3
row 2 "mj_host: --nudge makes one nudge and exits: it takes no --seconds" --seconds 0 --nudge $none
row 2 "mj_host: --mechanism takes $mechanisms, not 'X11'" --mechanism=X11
row 2 "mj_host: --mechanism takes $mechanisms, not ''" --mechanism=
row 2 "mj_host: --nudge: gnome holds an inhibitor for a run and has no single nudge" --nudge --mechanism=gnome
row 2 "mj_host: --nudge: portal holds an inhibitor for a run and has no single nudge" --nudge --mechanism=portal
row 2 "mj_host: --nudge: logind holds an inhibitor for a run and has no single nudge" --nudge --mechanism=logind
row 2 "mj_host: --seconds takes $range, not ''" --seconds ''
row 2 "mj_host: --seconds takes $range, not ''" --seconds=
row 2 "mj_host: --seconds takes $range, not '31536001'" --seconds 31536001
row 2 "mj_host: --seconds takes $range, not '9223372036854775807'" --seconds=9223372036854775807
row 2 "mj_host: --seconds takes $range, not '99999999999999999999999'" --seconds 99999999999999999999999
row 2 "mj_host: --seconds takes $range, not '-1'" --seconds -1
row 2 "mj_host: --seconds takes $range, not '-1'" --seconds=-1
row 2 "mj_host: --seconds takes $range, not '+1'" --seconds +1
row 2 "mj_host: --seconds takes $range, not ' 1'" --seconds ' 1'
row 2 "mj_host: --seconds takes $range, not '1.5'" --seconds=1.5
row 2 "mj_host: --seconds takes $range, not '2s'" --seconds 2s
row 2 "mj_host: --seconds takes $range, not 'ten'" --seconds ten
interval="a whole number from 1 to 3600" offset="a whole number from -200 to 200"
row 2 "mj_host: --interval takes $interval, not '0'" --interval=0
row 2 "mj_host: --interval takes $interval, not 'abc'" --interval=abc
row 2 "mj_host: --interval takes $interval, not '3601'" $none --interval 3601
row 2 "mj_host: --interval takes $interval, not '1.5'" --interval=1.5
row 2 "mj_host: --dx takes $offset, not '201'" --dx=201
row 2 "mj_host: --dy takes $offset, not '-201'" --dy -201
row 2 "mj_host: --mode takes zen or move, not 'wiggle'" --mode=wiggle
row 2 "mj_host: mode move needs a dx or dy other than 0 (--dx sets dx, --dy dy)" --mode=move --dx=0 --dy=0

# The options text. Read by mj_host (with json-c), anything the library
# would pass over, misread or clamp is a usage error that names the key,
# or --options where the text is not one JSON object; the same key may
# not come from a flag too. Handed to the library as it is, a text that
# does not open an object is the library's to refuse.
not_object=$(mj_header_error "$header" 1)
bad_mode=$(mj_header_error "$header" 2)
injection=$(mj_header_error "$header" 3)
keys="(the keys: mode, interval_s, dx, dy, only_when_idle, dry_run)"
if [ "$json_c" = 1 ]; then
  row 2 "mj_host: --options: unknown key \"intervall_s\" $keys" $none --options='{"intervall_s":30}'
  row 2 "mj_host: --options: interval_s takes $interval, not \"30\"" --options='{"interval_s":"30"}'
  row 2 "mj_host: --options: interval_s takes $interval, not 0" $none --options='{"interval_s":0}'
  row 2 "mj_host: --options: interval_s takes $interval, not 2.5" --options='{"interval_s":2.5}'
  row 2 "mj_host: --options: interval_s takes $interval, not true" --options='{"interval_s":true}'
  row 2 "mj_host: --options: interval_s is given twice" --options='{"interval_s":5,"interval_s":6}'
  row 2 "mj_host: --options is not one JSON object: unexpected end of data (the text ends too soon)" \
    --options='{"interval_s":30'
  row 2 "mj_host: --options is not one JSON object: quoted object property name expected at 'interval_s:30}'" \
    --options='{interval_s:30}'
  row 2 "mj_host: --options: mode takes \"zen\" or \"move\", not \"wiggle\"" --options='{"mode":"wiggle"}'
  row 2 "mj_host: --options: mode takes \"zen\" or \"move\", not \"Zen\"" $none --options '{"mode":"Zen"}'
  row 2 "mj_host: --options: dry_run takes true or false, not 0" $none --nudge --options '{ "dry_run" : 0 }'
  row 2 "mj_host: --options and --interval both set interval_s" --options='{"interval_s":5}' --interval=6
  row 2 "mj_host: --options and --always both set only_when_idle" --always --options='{"only_when_idle":true}'
  row 2 "mj_host: --options is empty: it takes a JSON object such as '{\"interval_s\":30}'" $none --options ''
  row 2 "mj_host: --options is not one JSON object: '[]'" $none --json --options '[]'
  row 2 "mj_host: --options is not one JSON object: unexpected character at 'dry_run'" $none --options 'dry_run'
else
  without="this mj_host, built without json-c, does not read --options and so takes no flag of the options beside it"
  row 2 "mj_host: --interval: $without" --options='{"interval_s":5}' --interval=6
  row 1 "mj_host: start refused: $injection" $none --options ''
  row 1 "mj_host: start refused: $injection" $none --options=
  row 1 "mj_host: start refused: $not_object" $none --json --options '[]'
  row 1 "mj_host: start refused: $not_object" $none --options 'dry_run'
  row 1 "mj_host: start refused: $bad_mode" $none --options '{"mode":"Zen"}'
  row 1 "mj_host: nudge refused: $bad_mode" $none --nudge --options '{"mode":"zig"}'
fi

# An explicit mechanism that cannot work is refused before anything
# starts, with its reason alone; so is a process to watch that is not
# there (pid_max is at most 4194304). A COMMAND that cannot run ends the
# run before anything is shown, as env and timeout end.
row 1 "mj_host: --pid=2147483647: No such process" $none --pid=2147483647
# An emulator such as qemu-user runs posix_spawn's child without telling
# a failed exec back, so there the command's failure comes as its exit.
if [ -z "${MJ_TEST_EMULATOR:-}" ]; then
  row 127 "mj_host: cannot run '5': No such file or directory" $none 5
  row 127 "mj_host: cannot run 'no-such-command-here': No such file or directory" $none -- no-such-command-here
  row 126 "mj_host: cannot run '$(dirname "$0")': Permission denied" $none "$(dirname "$0")"
else
  echo "not run under $MJ_TEST_EMULATOR: a COMMAND that cannot run, told before the run"
fi
if [ "$x11" = 1 ]; then
  row 1 "mj_host: x11: DISPLAY is not set" --mechanism=x11 --seconds 0
else
  row 1 "mj_host: x11: built without X11 support" --mechanism=x11 --seconds 0
fi
if [ "$wayland" = 1 ]; then
  row 1 "mj_host: wayland: WAYLAND_DISPLAY is not set" --mechanism=wayland --seconds 0
  row 1 "mj_host: wayland: WAYLAND_DISPLAY is not set" --mechanism=wayland --nudge
else
  row 1 "mj_host: wayland: built without Wayland support" --mechanism=wayland --seconds 0
  row 1 "mj_host: wayland: built without Wayland support" --mechanism=wayland --nudge
fi

# notes CODE NOTE ARG...: mj_host ARG... exits CODE with the one line NOTE
# (a glob) on standard error.
notes() {
  local want_rc=$1 want=$2 rc=0 got
  shift 2
  "$host" "$@" > "$out" 2> "$err" || rc=$?
  got=$(cat "$err")
  # shellcheck disable=SC2053 # the expected note is a glob
  if [ "$rc" -ne "$want_rc" ] || [[ $got != $want ]] || [ "$(wc -l < "$err")" -ne 1 ]; then
    echo "exit code $rc, standard error '$got'"
    return 1
  fi
  echo "ok     mj_host $* -> $rc: $got"
}
if [ "$group" = 1 ]; then
  note='mj_host: note: "dry_run":false is not needed: *'
  expect "a real run asked for is noted" notes 0 "$note" $none --seconds 0 --options '{"dry_run":false}'
  expect "a real nudge asked for is noted" notes 0 "$note" $none --nudge --options '{ "dry_run" : false }'
fi

exit "$fail"
