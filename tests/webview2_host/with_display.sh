#!/usr/bin/env bash
# Runs a command with a display of its own: a fresh Xvfb on a free display number (Xvfb picks
# it and reports it, so parallel runs do not collide), stopped when the command ends.
#   with_display.sh COMMAND [ARGS...]
set -euo pipefail

coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset 2>/dev/null; }
# shellcheck disable=SC2153  # XVFB_PID is set by coproc XVFB
xvfb_pid=${XVFB_PID}
# shellcheck disable=SC2317  # called by the EXIT trap
stop() {
  kill "${xvfb_pid}" 2>/dev/null || true
  wait "${xvfb_pid}" 2>/dev/null || true
}
trap stop EXIT
if ! read -r -t 30 number <&"${XVFB[0]}"; then
  echo "with_display.sh: Xvfb did not start within 30 s" >&2
  exit 1
fi
export DISPLAY=":${number}"
unset WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit "${status}"
