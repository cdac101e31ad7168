#!/usr/bin/env bash
# tools/release writes the same tarball of HEAD twice: once plainly, once
# with another umask and time zone, a user git configuration that changes
# tar.umask, line endings and export attributes, and xz settings in the
# environment. Then the tarball must hold HEAD's tree without debian/, under
# libmouse-jiggler-VERSION/, with modes 644 and 755 only. A checkout with
# attributes of its own in .git/info gets none. Without a directory it
# writes the tarball beside the checkout. Exits 77 (skipped)
# outside a git checkout, as in a package build from the source package.
#   check_release.sh SOURCE_DIR PROJECT_VERSION
set -euo pipefail
source_dir=$1
version=$2
# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"

skip() { echo "skipped: $*"; exit 77; }
command -v git > /dev/null || skip "git not found (package git)"
command -v xz > /dev/null || skip "xz not found (package xz-utils)"
git -C "$source_dir" rev-parse --verify --quiet HEAD > /dev/null 2>&1 ||
  skip "$source_dir is not a git checkout with a commit (the tarball is made from a commit)"
# A copy of the tree inside another checkout (the mutation tool's scratch
# tree) is not the tree that checkout's commits hold.
top=$(git -C "$source_dir" rev-parse --show-toplevel)
[ "$top" -ef "$source_dir" ] ||
  skip "$source_dir is not the top of a git checkout but a directory inside $top"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
name=libmouse-jiggler_$version.orig.tar.xz

(umask 022 && TZ=UTC "$source_dir/tools/release" HEAD "$scratch/plain") > /dev/null

mkdir "$scratch/home"
cat > "$scratch/home/.gitconfig" << EOF
[tar]
	umask = 0
[core]
	autocrlf = true
	attributesFile = $scratch/home/attributes
EOF
printf '%s\n' '* export-ignore' '*.txt eol=crlf' > "$scratch/home/attributes"
(cd "$scratch" && umask 077 &&
   HOME=$scratch/home TZ=Pacific/Kiritimati XZ_OPT=-9e XZ_DEFAULTS=-T4 \
   "$source_dir/tools/release" HEAD "$scratch/other") > /dev/null

expect "the tarball is named $name" test -f "$scratch/plain/$name"
expect "the two runs wrote different bytes" cmp "$scratch/plain/$name" "$scratch/other/$name"

listing=$(tar -tJvf "$scratch/plain/$name")
expected=$(git -C "$source_dir" ls-tree -r --name-only HEAD | grep -v '^debian/' | sort)
found=$(tar -tJf "$scratch/plain/$name" | grep -v '/$' | sed "s|^libmouse-jiggler-$version/||" | sort)
expect "the tarball does not hold HEAD's tree without debian/: $(diff <(echo "$expected") \
  <(echo "$found") | head -n 5)" test "$expected" = "$found"
outside=$(tar -tJf "$scratch/plain/$name" | grep -v "^libmouse-jiggler-$version/" || true)
expect "members outside libmouse-jiggler-$version/: $outside" test -z "$outside"
modes=$(awk '{ print $1 }' <<< "$listing" | sort -u | tr '\n' ' ')
expect "modes other than 644 and 755: $modes" test "$modes" = "-rw-r--r-- -rwxr-xr-x drwxr-xr-x "

# Without a directory, the tarball goes beside the checkout, whatever the
# current directory: a clone's, here, so that none is written beside the
# source tree.
git clone -q "$source_dir" "$scratch/clone"
cp "$source_dir/tools/release" "$scratch/clone/tools/release"
mkdir "$scratch/elsewhere"
(cd "$scratch/clone" && tools/release) > /dev/null
(cd "$scratch/elsewhere" && ../clone/tools/release HEAD) > /dev/null
expect "tools/release wrote no $name beside the checkout" test -f "$scratch/$name"
expect "tools/release wrote into the current directory" \
  test ! -e "$scratch/clone/$name" -a ! -e "$scratch/elsewhere/$name"
expect "the tarball beside the checkout differs from the one asked for in a directory" \
  cmp "$scratch/plain/$name" "$scratch/$name"

# A clone whose own .git/info/attributes would change the archive gets no
# tarball, but the reason.
printf '%s\n' '# comments are fine' '*.md export-ignore' > "$scratch/clone/.git/info/attributes"
refused=$("$scratch/clone/tools/release" HEAD "$scratch/refused" 2>&1 || true)
expect "info/attributes did not stop the release: $refused" \
  grep -q 'info/attributes sets attributes' <<< "$refused"
expect "a tarball was written despite info/attributes" test ! -e "$scratch/refused/$name"
exit "$fail"
