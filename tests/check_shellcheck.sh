#!/usr/bin/env bash
# Every shell script of the source tree passes shellcheck: the files whose
# first line runs sh or bash, and the sourced ones that name their shell
# ("# shellcheck shell=bash"), under the folders that hold scripts.
#   check_shellcheck.sh SOURCE_DIR
set -euo pipefail
cd "$1"
scripts=()
while IFS= read -r -d '' file; do
  first=$(head -n 1 "$file")
  if [[ $first =~ ^#!.*(/|env\ )(ba)?sh$ || $first == "# shellcheck shell="* ]]; then
    scripts+=("$file")
  fi
done < <(find .ci tests tools programs debian/tests -type f -print0 2> /dev/null)
[ "${#scripts[@]}" -gt 0 ] || { echo "no shell scripts found under $1"; exit 1; }
shellcheck -x "${scripts[@]}"
echo "ok     shellcheck: ${#scripts[@]} scripts"
