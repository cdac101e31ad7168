#!/usr/bin/env bash
# Checks that the built library carries the hardening its build asked for.
# The build probes each flag for its compiler and target and passes the
# features it got: relro (a GNU_RELRO segment), bind-now, noexecstack,
# stack-protector, fortify (fortified C library calls), cf-protection (x86
# branch-target marks at the exported functions) and stack-clash (accepted,
# but its probes only show in large frames, so not looked for).
set -euo pipefail
lib=$1
shift
fail=0
headers=$(readelf -lW "$lib")
dynamic=$(readelf -dW "$lib")
imports=$(nm -D --undefined-only "$lib" | awk '{ sub(/@.*/, "", $NF); print $NF }')

check() { # check FEATURE: 0 when the library shows it
  case "$1" in
    relro) grep -q 'GNU_RELRO' <<<"$headers" ;;
    bind-now) grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" ;;
    noexecstack)
      local stack
      stack=$(awk '$1 == "GNU_STACK" { print $(NF-1) }' <<<"$headers")
      [ -n "$stack" ] && [[ "$stack" != *E* ]] ;;
    stack-protector) grep -qx '__stack_chk_fail' <<<"$imports" ;;
    fortify) grep -Eq '^__[a-z]+_chk$' <<<"$imports" ;;
    cf-protection)
      local entries
      entries=$(objdump -d --no-show-raw-insn "$lib" |
                awk '/^[0-9a-f]+ <mj_[a-z_]+>:$/ { getline; print $2 }')
      [ -n "$entries" ] && ! grep -Evq '^endbr(32|64)$' <<<"$entries" ;;
    stack-clash) echo "stack-clash: in the build flags, not visible in the binary" ;;
    *) echo "unknown hardening feature '$1'"; return 1 ;;
  esac
}

[ "$#" -gt 0 ] || { echo "no hardening features given"; exit 1; }
for feature in "$@"; do
  check "$feature" || { echo "missing: $feature"; fail=1; }
done
[ "$fail" -eq 0 ] && echo "present: $*"
exit "$fail"
