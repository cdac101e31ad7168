#!/usr/bin/env bash
# The exported functions have one source, the MJ_API declarations of the
# public header; every other list of them in the source tree must name the
# same set. Checked in order, each fault naming the file to change:
#   src/exports.map                   the linker's export list
#   tests/header_host.c               the type table and the noexcept checks
#   debian/libmouse-jiggler1.symbols  the symbols file
#   python/mouse_jiggler/__init__.py  the binding's table of functions
# (tests/check_exports.sh and tests/check_archive.sh take theirs from the
# header itself.) Then the
# count of the functions, where prose spells it out as a word: the header's
# introduction and the README.
#   check_export_copies.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
header=include/mouse_jiggler.h
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"
# shellcheck source=tests/header_texts.sh
source "$(dirname "$0")/header_texts.sh"
cd "$source_dir"

declared=$(mj_header_functions "$header" | sort)
if [ -z "$declared" ]; then
  echo "FAILED: $header declares no function with MJ_API"
  exit 1
fi

# same FILE ADD NAMES: NAMES (one a line) are the declared set, or the
# difference is printed as what to change in FILE: ADD, a printf format,
# says how to add a missing name.
same() {
  local file=$1 add=$2 found name
  found=$(sort <<< "$3")
  [ "$found" = "$declared" ] && return 0
  while read -r name; do
    # shellcheck disable=SC2059 # the format is the caller's
    printf "$file: $add\n" "$name"
  done < <(comm -23 <(echo "$declared") <(echo "$found"))
  while read -r name; do
    echo "$file: remove $name, which $header does not declare"
  done < <(comm -13 <(echo "$declared") <(echo "$found"))
  return 1
}

expect "src/exports.map names the header's functions" \
  same src/exports.map "add %s to the global: list" \
  "$(sed -n '/global:/,/local:/s/^ *\(mj_[a-z0-9_]*\);.*/\1/p' src/exports.map)"
expect "tests/header_host.c pins the type of each of the header's functions" \
  same tests/header_host.c "add %s to the type table: a member of struct mj_api of its type, and its place in api" \
  "$(sed -n '/^static const struct mj_api api = {/,/};/p' tests/header_host.c |
     grep -o 'mj_[a-z0-9_]*' | grep -vx mj_api)"
expect "tests/header_host.c checks that each of the header's functions is noexcept" \
  same tests/header_host.c "add a static_assert that %s is noexcept" \
  "$(sed -n 's/^static_assert(noexcept(\(mj_[a-z0-9_]*\)(.*/\1/p' tests/header_host.c)"
expect "debian/libmouse-jiggler1.symbols lists the header's functions" \
  same debian/libmouse-jiggler1.symbols "add the line \" %s@Base VERSION\", VERSION the first to have it" \
  "$(sed -n 's/^ \(mj_[a-z0-9_]*\)@Base .*/\1/p' debian/libmouse-jiggler1.symbols)"
expect "python/mouse_jiggler/__init__.py declares the header's functions" \
  same python/mouse_jiggler/__init__.py "add (\"%s\", argtypes, restype) to the binding's table of functions" \
  "$(grep -o '("mj_[a-z0-9_]*",' python/mouse_jiggler/__init__.py | sed 's/("\(.*\)",/\1/')"

# counted FILE PHRASE-BEFORE PHRASE-AFTER: FILE spells the number of
# functions as a word between the two phrases, across line breaks and the
# header's comment stars.
words=(zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen
       fifteen sixteen seventeen eighteen nineteen twenty)
count=$(wc -l <<< "$declared")
counted() {
  local file=$1 before=$2 after=$3 said
  said=$(tr '\n' ' ' < "$file" | sed 's| \* | |g; s/  */ /g' |
         grep -o "$before [a-z]* $after" | sed "s/^$before \([a-z]*\) $after\$/\1/")
  if [ -z "$said" ]; then
    echo "$file: no \"$before N $after\" any more; change this check with it"
    return 1
  elif [ "$said" != "${words[$count]:-$count}" ]; then
    echo "$file: says \"$before $said $after\", but the header declares $count: write \"${words[$count]:-$count}\""
    return 1
  fi
}
expect "$header counts its functions" counted "$header" "the" "functions declared below"
expect "README.md counts the functions" counted README.md "through" "C functions"
[ "$fail" -eq 0 ] && echo "the $count functions of $header, in every copy"
exit "$fail"
