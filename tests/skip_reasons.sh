#!/usr/bin/env bash
# Lists the tests that the last ctest run in BUILD_DIR skipped, each with
# the reason it printed (CTest reports a skip but not its reason). Both
# kinds of skip print one: GoogleTest's GTEST_SKIP() message and the
# "skipped: ..." line of the skipping scripts and placeholder tests.
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
awk '
  /^[0-9]+\/[0-9]+ Test: / { test = $3; in_gtest_skip = 0; next }
  /: Skipped$/ { in_gtest_skip = 1; next }
  in_gtest_skip && /^\[  SKIPPED \]/ { in_gtest_skip = 0; next }
  in_gtest_skip { print test ": " $0; next }
  /^skipped: / { sub(/^skipped: /, ""); print test ": " $0 }
' "$log"
