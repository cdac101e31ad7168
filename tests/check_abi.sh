#!/usr/bin/env bash
# Compares the built library's ABI (exported functions, their signatures,
# the SONAME) with the baseline kept in abi/. Any difference fails: an
# intended change regenerates the baseline with the mj_abi_baseline target.
set -euo pipefail
baseline=$1
lib=$2
headers=$3
if abidiff --headers-dir2 "$headers" --drop-private-types "$baseline" "$lib"; then
  echo "ABI matches $baseline"
  exit 0
fi
echo "the ABI differs from $baseline; if the change is intended, bump the SONAME as"
echo "needed and rebuild the baseline: cmake --build <dir> --target mj_abi_baseline"
exit 1
