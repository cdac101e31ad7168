#!/usr/bin/env bash
# Runs lintian on the built Debian packages: any error or warning fails.
# The info and pedantic tags are shown too but do not fail. Skipped (77)
# where lintian is not installed.
# Usage: check_lintian.sh PACKAGES_DIR
set -euo pipefail
packages=("$1"/*.deb)

if ! command -v lintian > /dev/null; then
  echo "skipped: lintian is not installed (package lintian)"
  exit 77
fi
[ -e "${packages[0]}" ] || { echo "FAILED: no package in $1"; exit 1; }

status=0
output=$(lintian --fail-on error,warning --display-info --pedantic "${packages[@]}" 2>&1) || status=$?
grep -v '^running with root privileges' <<<"$output" || true
if [ "$status" -ne 0 ]; then
  echo "FAILED: lintian reports errors or warnings (exit $status)"
  exit 1
fi
echo "lintian: no error or warning on $(cd "$1" && echo *.deb)"
