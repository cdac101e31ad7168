# shellcheck shell=sh
# Sourced by the host tests. check_host PROGRAM: PROGRAM carries no rpath,
# loads the library from the system's library directory and passes, its
# messages held to the installed header.
check_host() {
  if readelf -d "$1" | grep -E '\((RPATH|RUNPATH)\)'; then
    echo "FAILED: $1 carries an rpath"
    exit 1
  fi
  # /lib may be a link to /usr/lib: the files are compared, not the names.
  installed=$(realpath "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libmouse_jiggler.so.1")
  loaded=$(ldd "$1" | awk '$1 == "libmouse_jiggler.so.1" { print $3 }')
  if [ -z "$loaded" ] || [ "$(realpath "$loaded")" != "$installed" ]; then
    echo "FAILED: $1 loads libmouse_jiggler.so.1 from '$loaded', not $installed"
    exit 1
  fi
  echo "$1 loads $loaded"
  # The host checks the library's message against the installed header.
  MJ_HEADER=/usr/include/mouse_jiggler.h "$1"
}
