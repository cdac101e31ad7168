# shellcheck shell=bash
# Sourced by the check scripts that expect a text the public header states,
# so that they read it from the header instead of keeping a copy.
#
# mj_header_error HEADER N: the Nth message of the header's "Error texts"
# (1 "options must be...", 2 the mode message, 3 the platform message, 4
# the thread message; header_reference_test holds each to its place), as
# text: the C string literal without its quotes and escapes.
mj_header_error() {
  sed -n '/^ \* Error texts$/,/^ \*\//s/^ \*   "\(.*\)"$/\1/p' "$1" | sed -n "$2{s/\\\\\(.\)/\1/g;p}"
}

# mj_header_functions HEADER: the names of the functions the header
# declares with MJ_API, one a line, in the header's order.
mj_header_functions() {
  sed -n 's/^MJ_API .*[ *]\(mj_[a-z0-9_]*\)(.*/\1/p' "$1"
}

# mj_need_header: sets header to $MJ_HEADER, or exits 77 (skipped) with the
# reason when it is unset, as it is when the tests run outside the build.
mj_need_header() {
  if [ -z "${MJ_HEADER:-}" ]; then
    echo "skipped: MJ_HEADER is not set; it names the public header mouse_jiggler.h"
    exit 77
  elif [ ! -r "$MJ_HEADER" ]; then
    echo "MJ_HEADER names $MJ_HEADER, which cannot be read"
    exit 1
  fi
  # shellcheck disable=SC2034 # for the calling script
  header=$MJ_HEADER
}
