# shellcheck shell=bash
# Sourced by the scripts that show the desktop program on a virtual screen.
# start_xvfb LOG: starts Xvfb on a free display (it names the display itself), sets xvfb_pid
# and exports DISPLAY; the caller stops it with `kill "${xvfb_pid}"`.
start_xvfb() {
  local log="$1" display_fd display_number
  exec {display_fd}<> <(:)
  Xvfb -displayfd "${display_fd}" -screen 0 1280x800x24 -nolisten tcp -noreset >"${log}" 2>&1 &
  # shellcheck disable=SC2034  # the caller's, to stop Xvfb with
  xvfb_pid=$!
  if ! read -r -t 30 -u "${display_fd}" display_number; then
    exec {display_fd}<&-
    echo "Xvfb did not start within 30 s (log: ${log})" >&2
    return 1
  fi
  exec {display_fd}<&-
  export DISPLAY=":${display_number}" NO_AT_BRIDGE=1
}
