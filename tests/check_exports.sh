#!/usr/bin/env bash
# Checks the built library's ABI surface: exactly the functions that the
# public header (MJ_HEADER) declares with MJ_API in its dynamic symbol
# table, and the expected SONAME.
set -euo pipefail
lib=$1
want_soname=$2
# shellcheck source=tests/header_texts.sh
source "$(dirname "$0")/header_texts.sh"
mj_need_header

want=$(mj_header_functions "$header" | sort)
got=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sort)
if [ -z "$want" ]; then
  echo "$header declares no function with MJ_API"
  exit 1
elif [ "$got" != "$want" ]; then
  echo "exported symbols differ from the functions $header declares (< declared, > exported):"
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
