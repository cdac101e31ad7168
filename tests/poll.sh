# shellcheck shell=bash
# Sourced by the check scripts that watch a host they started in the
# background, as $pid. `poll COMMAND...` runs the command every 0.1 s until
# it succeeds, and fails once $limit_s seconds have passed; `ended` holds
# once that host has ended (bash reaps its child as soon as it ends).
# shellcheck disable=SC2154 # limit_s and pid are the calling script's
poll() {
  local tries=0
  until "$@"; do
    [ "$tries" -lt $((limit_s * 10)) ] || return 1
    sleep 0.1
    tries=$((tries + 1))
  done
}
ended() { ! kill -0 "$pid" 2> /dev/null; }
