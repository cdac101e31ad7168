#!/usr/bin/env bash
# mj_host --nudge reports what the nudge did: the method the status shows
# for it, or the library's refusal; with --json as one JSON object that
# carries the method, the error text and the status document (checked to be
# valid JSON when a Python interpreter is given).
set -euo pipefail
host=$1 python=${2:-}
parse_json='import json, sys; assert isinstance(json.loads(sys.stdin.read()), dict)'
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"
# shellcheck source=tests/header_texts.sh
source "$(dirname "$0")/header_texts.sh"
mj_need_header

# json_glob TEXT: a glob that matches TEXT as it stands in a JSON string.
json_glob() { printf '%s' "$1" | sed -e 's/[\\"]/\\&/g' -e 's/[][*?\\]/\\&/g'; }

# prints CODE OUTPUT-PATTERN ARG...: mj_host ARG... exits CODE and its
# standard output matches the glob; prints what it saw.
prints() {
  local want_rc=$1 want=$2 rc=0 got
  shift 2
  got=$("$host" "$@" 2> /dev/null) || rc=$?
  # shellcheck disable=SC2053 # the expected output is a glob
  if [ "$rc" -ne "$want_rc" ] || [[ $got != $want ]]; then
    echo "exit code $rc, output '$got'"
    return 1
  elif [ -n "$python" ] && [[ $got == "{"* ]] && ! printf '%s' "$got" | "$python" -c "$parse_json"; then
    echo "not one JSON object: $got"
    return 1
  fi
  echo "ok     mj_host $* -> $rc: $got"
}

# row CODE OUTPUT-PATTERN ARG...: one row of the table.
row() { expect "mj_host ${*:3}" prints "$@"; }

injection=$(json_glob "$(mj_header_error "$header" 3)")
bad_mode=$(json_glob "$(mj_header_error "$header" 2)")
row 0 "nudge made: dry-run (immediate nudges are not counted)" --nudge
row 0 "nudge made: dry-run (immediate nudges are not counted)" --nudge --options '{"mode":"move","dry_run":1}'
row 1 "" --nudge --options '{}'
row 0 '{"nudged":1,"last_method":"dry-run","error":"","status":{"active":0,*"nudges":0,*"last_method":"dry-run",*}}' \
  --nudge --json
row 1 "{\"nudged\":0,\"last_method\":\"none\",\"error\":\"$injection\",\"status\":{\"active\":0,*\"last_method\":\"none\",*}}" \
  --nudge --json --options '{}'
row 1 "{\"nudged\":0,\"last_method\":\"\",\"error\":\"$bad_mode\",\"status\":{*\"last_method\":\"\",*}}" \
  --nudge --json --options '{"mode":"zig","dry_run":true}'

exit "$fail"
