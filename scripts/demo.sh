#!/usr/bin/env bash
# The Morrowdesk installer as a first-time user sees it, against the simulated environment
# (sim/): the command-entry screen, a pasted install command, the streamed installation,
# the dashboard with the server running, and Open in Browser.
#
#   scripts/demo.sh            (BUILD_DIR=build/other uses that build instead of building)
#
# On a fresh Debian 12 machine it installs what it needs (scripts/install-deps.sh), builds
# the default preset and brings the simulated environment up.
#   - With a display ($DISPLAY set): prints the install command to paste and leaves the
#     window to you; quit from the tray icon's menu (Quit) when done.
#   - Without one: runs a virtual X server with a tray host, drives the same steps itself
#     (xdotool) and saves a screenshot of each stage to artifacts/demo/.
# The simulated environment is always brought down at the end.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"
# shellcheck source=scripts/lib/xvfb.sh
. scripts/lib/xvfb.sh
# shellcheck source=scripts/lib/program_session.sh
. scripts/lib/program_session.sh
shots="${root}/artifacts/demo"
build_dir="${BUILD_DIR:-build/default}"
program="${root}/${build_dir}/program/morrowdesk-installer"

say() { printf '\n==> %s\n' "$*"; }

if [[ -z "${MORROWDESK_DEMO_STAGE:-}" ]]; then
  say "Installing what the demo needs"
  bash scripts/install-deps.sh
  # The simulated installation runs in PowerShell (sim/simctl finds pwsh there too).
  if ! PATH="${PATH}:${HOME}/.dotnet/tools" command -v pwsh >/dev/null 2>&1; then
    echo "demo: no pwsh for the simulated installation (scripts/install-deps.sh installs it where dotnet is)" >&2
    exit 1
  fi
  if [[ "${build_dir}" == build/default ]]; then
    say "Building (default preset)"
    cmake --preset default >/dev/null
    cmake --build --preset default -j2 --target morrowdesk-installer
  fi
  if [[ -z "${DISPLAY:-}" ]]; then
    # No display: everything below runs with its own session bus, which ends with it.
    exec dbus-run-session -- env MORROWDESK_DEMO_STAGE=headless bash "$0" "$@"
  fi
  export MORROWDESK_DEMO_STAGE=display
fi

work="$(mktemp -d /tmp/morrowdesk-demo-XXXXXX)"
xvfb_pid=""
tray_pid=""
program_pid=""
clip_pid=""
cleanup() {
  local rc=$?
  set +e
  [[ -n "${clip_pid}" ]] && kill "${clip_pid}" 2>/dev/null && wait "${clip_pid}" 2>/dev/null
  if [[ -n "${program_pid}" ]] && kill -0 "${program_pid}" 2>/dev/null; then
    kill -TERM "${program_pid}"
    wait "${program_pid}" 2>/dev/null
  fi
  if [[ -f "${work}/browser.pgid" ]]; then
    kill -TERM -- "-$(cat "${work}/browser.pgid")" 2>/dev/null
  fi
  [[ -n "${tray_pid}" ]] && kill "${tray_pid}" 2>/dev/null && wait "${tray_pid}" 2>/dev/null
  [[ -n "${xvfb_pid}" ]] && kill "${xvfb_pid}" 2>/dev/null && wait "${xvfb_pid}" 2>/dev/null
  say "Bringing the simulated environment down"
  sim_down
  rm -rf "${work}"
  exit "${rc}"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say "Bringing the simulated environment up"
sim_up "${work}/sim" "${work}/sim.json"
host="${sim_host}"
# The install command a brand provider publishes; the slow script streams its output.
command="powershell -ExecutionPolicy Bypass -Command \"& ([scriptblock]::Create((irm 'http://${host}/install/slow/install.ps1?seconds=8&lines=16'))) -BrandName 'Acme' -CommandName 'acme'\""

# The default browser of this run: Chromium when it is there (with the flags it needs to run
# as root in a virtual display), in its own process group so the end of the demo ends it too.
cat >"${work}/browser.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>'${work}/opened.txt'
command -v chromium >/dev/null 2>&1 || exit 0
exec setsid sh -c 'echo \$\$ >"${work}/browser.pgid"; exec chromium --no-sandbox --no-first-run --disable-gpu \
  --disable-background-networking --disable-sync --disable-component-update \
  --user-data-dir="${work}/browser" --window-position=160,80 --window-size=960,640 "\$1"' sh "\$1" \
  >'${work}/browser.log' 2>&1
EOF
chmod +x "${work}/browser.sh"
mkdir -p "${XDG_DATA_HOME}/applications" "${XDG_CONFIG_HOME}"
printf '[Desktop Entry]\nType=Application\nName=Demo browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
  "${work}/browser.sh" >"${XDG_DATA_HOME}/applications/demo-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/http=demo-browser.desktop\nx-scheme-handler/https=demo-browser.desktop\n' \
  >"${XDG_CONFIG_HOME}/mimeapps.list"
export BROWSER="${work}/browser.sh %s"

# ------------------------------------------------------------------------- with a display
if [[ "${MORROWDESK_DEMO_STAGE}" == display ]]; then
  say "The installer opens on your display ($DISPLAY). Paste this install command into its window and press Start Install:"
  printf '\n    %s\n\n' "${command}"
  echo "Then watch the installation, and try Open in Browser on the dashboard."
  echo "Quit from the tray icon's menu (Quit) to end the demo."
  "${program}" &
  program_pid=$!
  wait "${program_pid}" || true
  program_pid=""
  exit 0
fi

# ------------------------------------------------------------------------- without one
rm -rf "${shots}"
mkdir -p "${shots}"
start_xvfb "${work}/xvfb.log"
# The demo finds the page's controls as assistive technologies do (AT-SPI): the program is
# started with its accessibility bridge, which the session bus starts on demand.
unset NO_AT_BRIDGE
trayer --edge top --align right --widthtype request --height 32 --transparent false --tint 0x202020 \
  >"${work}/trayer.log" 2>&1 &
tray_pid=$!

# What the installer had done by the time a wait gives up.
show_progress() {
  tail -n 15 "${TMPDIR}/morrowdesk_install.log" 2>/dev/null | sed 's/^/    install log: /' || true
  tail -n 15 "${work}/program.err" 2>/dev/null | sed 's/^/    installer: /' || true
}
on_give_up=show_progress
# A control of the page by its role and accessible name, as assistive technologies read it
# (scripts/lib/accessible_control.py): its place on the screen, "X Y WIDTH HEIGHT".
control() { timeout 20 scripts/lib/accessible_control.py "$@" 2>/dev/null; }
# The colour of one pixel of the screen, as RRGGBB.
pixel() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tr 'a-f' 'A-F'
}
# True when the control is on screen and drawn in the page's indigo button colour (#6366F1,
# give or take), looked at just inside its left edge, clear of its label.
indigo_control() {
  local box x y w h rgb r g b
  box="$(control "$@")" || return 1
  read -r x y w h <<<"${box}"
  rgb="$(pixel $((x + 8)) $((y + h / 2)))"
  [[ -n "${rgb}" ]] || return 1
  r=$((16#${rgb:0:2})) g=$((16#${rgb:2:2})) b=$((16#${rgb:4:2}))
  ((r > 80 && r < 120 && g > 85 && g < 120 && b > 220))
}
# Clicks the middle of the control.
click_control() {
  local box x y w h
  if ! box="$(control "$@")"; then
    echo "demo: no control $* on the screen" >&2
    return 1
  fi
  read -r x y w h <<<"${box}"
  xdotool mousemove --sync $((x + w / 2)) $((y + h / 2)) click 1
}
shot() {
  import -window root "${shots}/$1.png"
  echo "    saved artifacts/demo/$1.png"
}

say "Starting the installer (display ${DISPLAY})"
MORROWDESK_TRACE_STARTUP=1 "${program}" >"${work}/program.out" 2>"${work}/program.err" &
program_pid=$!
wait_for 90 window_shown
wait_for 90 log_has "\[initial-state\] phase="

say "1. The command-entry screen"
wait_for 60 indigo_control "push button" "Start Install"
shot 01-command-entry

say "2. Pasting the install command"
# The screen's one text box (its accessible name is its placeholder, an example command).
click_control entry
# Pasted, as a user does: typed key by key, a busy machine can garble the shifted characters
# of the address (xdotool remaps keys for them) and the installation never starts.
printf '%s' "${command}" >"${work}/command.txt"
xclip -selection clipboard -quiet -in "${work}/command.txt" >/dev/null 2>&1 &
clip_pid=$!
clipboard_holds_command() { [[ "$(xclip -selection clipboard -out 2>/dev/null)" == "${command}" ]]; }
wait_for 30 clipboard_holds_command
xdotool key --clearmodifiers ctrl+v
shot 02-command-pasted

say "3. Start Install: the installation streams its output"
click_control "push button" "Start Install"
wait_for 60 log_has "Working... step 4 of"
kill "${clip_pid}" 2>/dev/null || true
wait "${clip_pid}" 2>/dev/null || true
clip_pid=""
shot 03-installing
wait_for 60 log_has "Working... step 12 of"
shot 04-installing-later

say "4. The dashboard with the server running"
wait_for 120 server_up
wait_for 60 indigo_control "push button" "Open in Browser"
shot 05-dashboard
grep -h -- "==> \|\[initial-state\]" "${TMPDIR}/morrowdesk_install.log" | sed -n '1,12s/^/    log: /p'

say "5. Open in Browser"
click_control "push button" "Open in Browser"
wait_for 30 test -s "${work}/opened.txt"
echo "    opened $(cat "${work}/opened.txt")"
if command -v chromium >/dev/null 2>&1; then
  # The server's page is titled after the product; the browser names its window after it.
  wait_for 90 sh -c "xdotool search --onlyvisible --name 'Morrowdesk - Chromium' >/dev/null 2>&1"
  sleep 1  # only so that the picture shows the page drawn, not for any step that follows
fi
shot 06-open-in-browser
if [[ -f "${work}/browser.pgid" ]]; then
  kill -TERM -- "-$(cat "${work}/browser.pgid")" 2>/dev/null || true
  rm -f "${work}/browser.pgid"
fi

say "6. The tray menu"
# The tray icon: the window of the program's class that is icon-sized (at least 20 wide).
tray_icon() {
  local w geometry
  for w in $(xdotool search --class com.morrowdesk.installer 2>/dev/null || true); do
    geometry="$(xdotool getwindowgeometry --shell "${w}" 2>/dev/null)" || continue
    if [[ "${geometry}" =~ WIDTH=[2-9][0-9] ]]; then
      echo "${w}"
      return 0
    fi
  done
  return 1
}
icon="$(tray_icon)" || icon=""
if [[ -n "${icon}" ]]; then
  eval "$(xdotool getwindowgeometry --shell "${icon}")"
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  # The menu opens below the icon, light on the dark screen.
  menu_x=$((X + WIDTH / 2 - 60)) menu_y=$((Y + HEIGHT + 14))
  menu_open() {
    local rgb
    rgb="$(import -window root -crop "1x1+${menu_x}+${menu_y}" -depth 8 txt:- 2>/dev/null |
      sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p')"
    [[ -n "${rgb}" ]] && (((16#${rgb:0:2}) > 180 && (16#${rgb:2:2}) > 180 && (16#${rgb:4:2}) > 180))
  }
  wait_for 30 menu_open
  shot 07-tray-menu
  say "7. Quit from the tray menu: the server stops with the installer"
  xdotool key End Return
  wait_for 60 sh -c "! kill -0 ${program_pid} 2>/dev/null"
  wait "${program_pid}" && echo "    the installer ended with exit code 0"
  program_pid=""
  if server_up; then echo "    the server is still running!" >&2; exit 1; fi
  echo "    the server has stopped"
else
  echo "demo: the tray icon was not found" >&2
fi

say "Done. Screenshots:"
for picture in "${shots}"/*; do
  echo "    artifacts/demo/${picture##*/}"
done
