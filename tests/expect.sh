# shellcheck shell=bash
# Sourced by the check scripts. `expect DESCRIPTION COMMAND...` runs the
# command; when it fails it prints the description and sets fail=1, and the
# script goes on, so that one run reports every fault.
# shellcheck disable=SC2034 # the tally is the calling script's
fail=0
expect() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what"
    # shellcheck disable=SC2034
    fail=1
  fi
}
