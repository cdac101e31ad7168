#!/usr/bin/env bash
# Builds the Debian packages of the committed HEAD as the distribution takes
# them: the source package (.ci/source_package.sh: the upstream tarball
# from tools/release, then dpkg-source), and from it, unpacked, the
# architecture-dependent packages (dpkg-buildpackage -B) and the binding
# (-A), each checked to build only its own packages. Then blhc on the build
# log, lintian with its pedantic tags on everything, and the packages'
# autopkgtests (.ci/autopkgtest.sh, each in a throwaway Debian 12 root).
# The builds run with Debian's PATH and nothing else of the caller's
# environment but DEB_BUILD_OPTIONS. Needs root (for autopkgtest), git, the
# Build-Depends, blhc, lintian, autopkgtest and mmdebstrap.
set -euo pipefail
here=$(dirname "$0")
[ "$(id -u)" -eq 0 ] || { echo "packages: must run as root (autopkgtest's roots)"; exit 1; }

scratch=$(mktemp -d)
# A signal ends the autopkgtests, which remove their roots, before the
# scratch directory is deleted.
tests=
end_tests() {
  if [ -n "$tests" ]; then
    kill -TERM "$tests" 2> /dev/null || true
    wait "$tests" || true
  fi
}
trap 'end_tests; rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start=$SECONDS
step() { echo "== $* ($((SECONDS - start)) s)"; }
debian_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$scratch/home" LANG=C.UTF-8
            ${DEB_BUILD_OPTIONS:+"DEB_BUILD_OPTIONS=$DEB_BUILD_OPTIONS"})
mkdir "$scratch/home"

step "source package"
dsc=$(bash "$here/source_package.sh" "$scratch")
(cd "$scratch" && dpkg-source --no-check -x "$dsc" build > /dev/null)
triplet=$(dpkg-architecture -qDEB_HOST_GNU_TYPE)

# build KIND LOG PACKAGE...: dpkg-buildpackage -KIND, which must make
# exactly the packages named.
build() {
  local kind=$1 log=$scratch/$2.log made
  shift 2
  step "dpkg-buildpackage -$kind"
  (cd "$scratch/build" && "${debian_env[@]}" dpkg-buildpackage -us -uc "-$kind") > "$log" 2>&1 ||
    { tail -n 80 "$log"; echo "packages: dpkg-buildpackage -$kind failed"; exit 1; }
  made=$(sed -n "s/^dpkg-deb: building package '\([^']*\)'.*/\1/p" "$log" | sort | tr '\n' ' ')
  echo "built: $made"
  [ "$made" = "$(printf '%s\n' "$@" | sort | tr '\n' ' ')" ] ||
    { echo "packages: dpkg-buildpackage -$kind should build $*"; exit 1; }
}
build B arch libmouse-jiggler1 libmouse-jiggler-dev libmouse-jiggler1-dbgsym mj-host mj-host-dbgsym
if grep -n -e '^I: pybuild' -e 'buildsystem=pybuild' "$scratch/arch.log"; then
  echo "packages: the architecture-dependent build ran pybuild"; exit 1
fi
grep -E '^[0-9]+% tests passed' "$scratch/arch.log" || true
build A indep python3-mouse-jiggler
# The binding's tests need the library alone, built in its own directory;
# the library's full build directory is not made.
if grep -n "cd obj-$triplet" "$scratch/indep.log"; then
  echo "packages: the binding's build built the library's packages' tree"; exit 1
fi
grep -E '^Ran [0-9]+ tests' "$scratch/indep.log" || true

step "blhc"
# The hardening flags of every compiler and linker line of the build.
blhc "$scratch/arch.log"

step "lintian"
# lintian leaves its caches of the packages' ELF files in TMPDIR, even when
# it passes: here they go with the scratch directory.
(cd "$scratch" && TMPDIR=$scratch lintian -I --pedantic --fail-on error,warning,info,pedantic \
   ./*.changes ./*.dsc ./*.deb)

step "autopkgtest"
bash "$here/autopkgtest.sh" "$dsc" "$scratch"/*.deb &
tests=$!
rc=0
wait "$tests" || rc=$?
tests=
[ "$rc" -eq 0 ] || exit "$rc"
step "packages built, checked and tested"
