#!/usr/bin/env bash
# The version is set in project() and copied where other tools read it
# without CMake; each copy must say the same, and the mj_host tests keep
# none:
#   check_version_copies.sh PROJECT_VERSION SOURCE_DIR
set -euo pipefail
version=$1
source_dir=$2
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"

same() { # same FILE FOUND: FOUND is what FILE says the version is
  expect "$1 says '$2', the project's version is $version" test "$2" = "$version"
}

same python/mouse_jiggler/__init__.py \
  "$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' "$source_dir/python/mouse_jiggler/__init__.py")"
# The upstream part of the newest entry: before a Debian revision, if any.
same debian/changelog \
  "$(sed -n '1s/^[^ ]* (\([^)-]*\)\(-[^)]*\)\{0,1\}).*/\1/p' "$source_dir/debian/changelog")"
same NEWS.md "$(sed -n '0,/^## /s/^## \([^ ]*\).*/\1/p' "$source_dir/NEWS.md")"

# The mj_host tests are given the version by the build (PROJECT_VERSION)
# and keep no copy of it: one would pass until the next release and fail
# then, far from the change that made it.
version_re="(^|[^0-9.])${version//./[.]}([^0-9.]|$)"
for script in "$source_dir"/tests/mj_host/check_*; do
  copies=$(grep -nE -- "$version_re" "$script" || true)
  expect "tests/mj_host/${script##*/} writes the version $version itself, not taken from the build: $copies" \
    test -z "$copies"
done
# The Python package's sdist carries NEWS.md whole, as a copy in python/,
# since flit_core takes nothing from outside that directory.
expect "python/NEWS.md differs from NEWS.md: cp NEWS.md python/NEWS.md" \
  cmp -s "$source_dir/NEWS.md" "$source_dir/python/NEWS.md"
exit "$fail"
