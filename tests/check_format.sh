#!/usr/bin/env bash
# Checks that the C and C++ sources follow .clang-format.
set -euo pipefail
cd "$1"
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null ||
                     find include src tests examples programs bench fuzz -name '*.[ch]' -o -name '*.cpp')
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} files formatted as .clang-format asks"
