#!/usr/bin/env bash
# Checks the static library: its objects define as global names exactly the
# functions that the public header (MJ_HEADER) declares with MJ_API, all of
# them code, so that nothing internal can clash with a host's own names;
# and they need nothing of the C++ runtime, so that a C host links the
# archive with the C compiler and -pthread, as the .pc file's Libs.private
# says.
#   check_archive.sh ARCHIVE
set -euo pipefail
archive=$1
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"
# shellcheck source=tests/header_texts.sh
source "$(dirname "$0")/header_texts.sh"
mj_need_header

want=$(mj_header_functions "$header" | sort)
expect "$header declares functions with MJ_API" test -n "$want"
defined=$(nm -g --defined-only "$archive" | awk 'NF == 3 { print $2, $3 }')
got=$(awk '{ print $2 }' <<< "$defined" | sort)
expect "the archive's global names are the functions $header declares (< declared, > defined):
$(diff <(echo "$want") <(echo "$got") || true)" test "$got" = "$want"
not_text=$(awk '$1 != "T"' <<< "$defined")
expect "global names that are not functions: $not_text" test -z "$not_text"

cxx_runtime=$(nm -u "$archive" | awk '{ print $NF }' |
              grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' || true)
expect "the archive needs the C++ runtime for: $cxx_runtime" test -z "$cxx_runtime"

[ "$fail" -eq 0 ] && echo "the archive defines the header's functions alone and needs no C++ runtime"
exit "$fail"
