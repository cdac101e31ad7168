#!/usr/bin/env bash
# Builds tests/header_host.c against the public header in every C and C++
# standard the header supports, with one compiler family (gcc or clang),
# warnings as errors, and runs each program against the built library with
# the header's first error text, which the program expects of a refusal.
# Further arguments are the build's target flags, then after "--" the
# emulator that runs its programs. Exits 77, which the test reports as
# skipped, when the compilers are missing or cannot build for the target.
set -euo pipefail
family=$1 source=$2 include_dir=$3 generated_dir=$4 library=$5
shift 5
target_flags=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do target_flags+=("$1"); shift; done
[ "$#" -gt 0 ] && shift
emulator=("$@")
case $family in
  gcc) cc=gcc cxx=g++ ;;
  clang) cc=clang cxx=clang++ ;;
  *) echo "unknown compiler family '$family'"; exit 2 ;;
esac
for tool in "$cc" "$cxx"; do
  if ! command -v "$tool" > /dev/null; then
    echo "skipped: $tool is not installed (package $cc)"
    exit 77
  fi
done

# shellcheck source=tests/header_texts.sh
source "$(dirname "$0")/header_texts.sh"
not_object=$(mj_header_error "$include_dir/mouse_jiggler.h" 1)
if [ -z "$not_object" ]; then
  echo "$include_dir/mouse_jiggler.h lists no error texts"
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ "${#target_flags[@]}" -gt 0 ] &&
   ! echo 'int main(void) { return 0; }' |
     "$cc" "${target_flags[@]}" -x c - -o "$scratch/probe" 2> "$scratch/probe.log"; then
  echo "skipped: $cc cannot build for this target (${target_flags[*]}):"
  cat "$scratch/probe.log"
  exit 77
fi
failed=0
for std in c89 c99 c11 c++98 c++11 c++17 c++20; do
  case $std in
    c++*) compiler=$cxx lang=c++ ;;
    *) compiler=$cc lang=c ;;
  esac
  if "$compiler" "${target_flags[@]}" -std="$std" -Wall -Wextra -Wpedantic -Werror \
       -I "$include_dir" -I "$generated_dir" -x "$lang" "$source" -x none "$library" \
       -o "$scratch/host" &&
     LD_LIBRARY_PATH=$(dirname "$library") "${emulator[@]}" "$scratch/host" "$not_object"; then
    echo "$compiler -std=$std: ok"
  else
    echo "$compiler -std=$std: FAILED"
    failed=1
  fi
done
exit "$failed"
