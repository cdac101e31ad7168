#!/usr/bin/env bash
# Lists the tests that the last ctest run in BUILD_DIR skipped, each with
# the reason it printed (CTest reports a skip but not its reason). Both
# kinds of skip print one: GoogleTest's GTEST_SKIP() message and the
# "skipped: ..." line of the skipping scripts and placeholder tests.
# Given the packages that are installed, it also fails when a test was
# skipped for want of one of them, as its reason says: "(package P)" or
# "(packages P, Q)".
#   skip_reasons.sh BUILD_DIR [INSTALLED_PACKAGE...]
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
shift
reasons=$(awk '
  /^[0-9]+\/[0-9]+ Test: / { test = $3; in_gtest_skip = 0; next }
  /: Skipped$/ { in_gtest_skip = 1; next }
  in_gtest_skip && /^\[  SKIPPED \]/ { in_gtest_skip = 0; next }
  in_gtest_skip { print test ": " $0; next }
  /^skipped: / { sub(/^skipped: /, ""); print test ": " $0 }
' "$log")
[ -z "$reasons" ] || echo "$reasons"

missing=0
while IFS= read -r line; do
  [[ $line =~ \(packages?\ ([^\)]*)\) ]] || continue
  IFS=', ' read -ra wanted <<< "${BASH_REMATCH[1]}"
  for name in "${wanted[@]}"; do
    for installed in "$@"; do
      if [ "$name" = "$installed" ]; then
        echo "skip_reasons: ${line%%:*} is skipped for want of $name, which is installed"
        missing=1
      fi
    done
  done
done <<< "$reasons"
exit "$missing"
