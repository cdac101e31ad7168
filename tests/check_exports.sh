#!/usr/bin/env bash
# Checks the built library's ABI surface: exactly the seven mj_ functions in
# its dynamic symbol table, and the expected SONAME.
set -euo pipefail
lib=$1
want_soname=$2

want=$(printf '%s\n' mj_idle_ms mj_last_error mj_nudge_now mj_start mj_status mj_stop mj_version)
got=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sort)
if [ "$got" != "$want" ]; then
  echo "exported symbols differ from the seven mj_ functions:"
  diff <(echo "$want") <(echo "$got") || true
  exit 1
fi
not_text=$(nm -D --defined-only "$lib" | awk '$2 != "T" { print }')
if [ -n "$not_text" ]; then
  echo "exported symbols that are not functions: $not_text"
  exit 1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "$want_soname" ]; then
  echo "SONAME is '$soname', expected '$want_soname'"
  exit 1
fi
echo "exports and SONAME as expected"
