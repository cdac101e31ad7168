#!/usr/bin/env bash
# Stands in for a test that cannot run on this build's target: prints why
# and exits with the code its test registers as "skipped".
echo "skipped: $1"
exit 77
