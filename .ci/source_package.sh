#!/usr/bin/env bash
# Makes the Debian source package of the committed HEAD in OUTPUT_DIR: the
# upstream tarball from tools/release, then dpkg-source on a scratch clone,
# with Debian's PATH and nothing else of the caller's environment. Prints
# the .dsc's path. Uncommitted changes are not part of it.
#   .ci/source_package.sh OUTPUT_DIR
set -euo pipefail
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
out=$(realpath "$1")
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes in the work tree are not part of the packages" >&2
fi
clone=$(mktemp -d)
trap 'rm -rf "$clone"' EXIT
git clone --quiet --no-checkout "$repo" "$clone/src"
git -C "$clone/src" fetch --quiet "$repo" HEAD
git -C "$clone/src" checkout --quiet --detach FETCH_HEAD
echo "source package of $(git -C "$clone/src" rev-parse --short HEAD)" >&2
"$clone/src/tools/release" HEAD "$clone" > /dev/null
version=$(cd "$clone/src" && dpkg-parsechangelog -S Version)
(cd "$clone/src" && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$clone" LANG=C.UTF-8 \
   dpkg-source --build . > "$clone/source.log" 2>&1) ||
  { cat "$clone/source.log" >&2; echo "source_package: dpkg-source failed" >&2; exit 1; }
mkdir -p "$out"
cp "$clone/libmouse-jiggler_$version.dsc" "$clone/libmouse-jiggler_$version".debian.tar.* \
   "$clone/libmouse-jiggler_${version%-*}.orig.tar.xz" "$out/"
echo "$out/libmouse-jiggler_$version.dsc"
