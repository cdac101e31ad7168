#!/usr/bin/env bash
# Checks that the built library is hardened: full RELRO (a GNU_RELRO segment
# and BIND_NOW), a stack that is not executable, and stack protection.
set -euo pipefail
lib=$1
fail=0
headers=$(readelf -lW "$lib")
dynamic=$(readelf -dW "$lib")

grep -q 'GNU_RELRO' <<<"$headers" || { echo "no GNU_RELRO segment"; fail=1; }
grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" ||
  { echo "not linked with BIND_NOW"; fail=1; }
stack=$(awk '$1 == "GNU_STACK" { print $(NF-1) }' <<<"$headers")
if [ -z "$stack" ]; then
  echo "no GNU_STACK header"; fail=1
elif [[ "$stack" == *E* ]]; then
  echo "stack is executable ($stack)"; fail=1
fi
nm -D "$lib" | grep -q '__stack_chk_fail' || { echo "no stack protector in use"; fail=1; }
[ "$fail" -eq 0 ] && echo "RELRO, BIND_NOW, non-executable stack, stack protector: present"
exit "$fail"
