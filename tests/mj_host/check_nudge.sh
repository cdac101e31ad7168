#!/usr/bin/env bash
# mj_host --nudge reports what the nudge did: the method the status shows
# for it, or the library's refusal; with --json as one JSON object, the
# host's record beside the library's status document (checked to be valid
# JSON when a Python interpreter is given). The mechanism none carries
# nothing out, so nothing is counted as performed. JSON_C is 1 where
# mj_host reads --options itself: the texts the library would refuse are
# then refused before the nudge, as usage errors, and the library's
# refusal is reached only in a build that hands it the text.
#   check_nudge.sh HOST JSON_C [PYTHON]
set -euo pipefail
host=$1 json_c=$2 python=${3:-}
parse_json='import json, sys; assert isinstance(json.loads(sys.stdin.read()), dict)'
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/../expect.sh"
# shellcheck source=tests/header_texts.sh
source "$(dirname "$0")/../header_texts.sh"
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
none=--mechanism=none
host_none='"host":{"mechanism":"none","method":"none","performed":0,"skipped":0,"failed":0,"holding":0'
row 0 "nudge made: dry-run (nothing carried out; immediate nudges are not counted)" $none --nudge
row 0 "nudge made: dry-run (nothing carried out; immediate nudges are not counted)" $none --nudge --options '{"mode":"move"}'
row 0 "{$host_none,\"error\":\"\"},\"library\":{\"active\":0,*\"nudges\":0,*\"last_method\":\"dry-run\",*}}" \
  $none --nudge --json
row 0 "{$host_none,\"error\":\"\"},\"library\":{*\"mode\":\"move\",\"interval_s\":2,\"dx\":-7,\"dy\":0,*}}" \
  $none --nudge --json --mode=move --dx=-7 --dy=0
if [ "$json_c" = 1 ]; then
  row 2 "" $none --nudge --options '[]'
  row 2 "" $none --nudge --json --options '{"mode":"move","dx":0,"dy":0}'
  row 2 "" $none --nudge --json --options ''
  row 2 "" $none --nudge --json --options '{"mode":"zig"}'
else
  row 1 "" $none --nudge --options '[]'
  row 0 "{$host_none,\"error\":\"\"},\"library\":{*\"mode\":\"move\",\"interval_s\":60,\"dx\":1,\"dy\":0,*}}" \
    $none --nudge --json --options '{"mode":"move","dx":0,"dy":0}'
  row 1 "{$host_none,\"error\":\"$injection\"},\"library\":{\"active\":0,*\"last_method\":\"\",*}}" \
    $none --nudge --json --options ''
  row 1 "{$host_none,\"error\":\"$bad_mode\"},\"library\":{*\"last_method\":\"\",*}}" \
    $none --nudge --json --options '{"mode":"zig"}'
fi

exit "$fail"
