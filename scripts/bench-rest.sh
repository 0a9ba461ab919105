#!/usr/bin/env bash
# The page at rest: CPU used by the desktop program and the web engine's processes it started,
# over SECONDS (default 20) with the window showing each screen and nothing else happening,
# and with the window hidden and minimised; beside two baselines measured in the same run:
#   - the same program and dashboard with animations switched off (GTK's
#     gtk-enable-animations=false, which the web view reports to the page as reduced motion),
#   - a bare WebKitGTK window of the same size (bench/gtk/minimal_webview.cpp) showing only the
#     particle field's drawing rule on a full-window canvas (bench/gtk/particles.html): the
#     least the dashboard's look can cost,
#   - the same bare window showing only a focused text box (bench/gtk/text-box.html): what the
#     command entry's blinking caret costs by itself.
# Everything runs under one Xvfb (software rendering) and one private session bus, against
# the simulated environment.
#
#   scripts/bench-rest.sh [SECONDS]        (BUILD_DIR=build/default)
#
# Before measuring, one frame of the dashboard's particle field, drawn from sprites as the page
# does, is compared pixel by pixel with the same frame drawn by the bare rule's paths
# (ui/bench/particle-frame.mjs, in Debian's Chromium); a frame beyond the tolerance fails the run.
#
# Targets: hidden or minimised, the web engine does no frame work (under 2 % of a core);
# the running dashboard costs at most 0.6x the particle page; the command entry and the
# stopped dashboard (no particle field) cost no more than the animations-off dashboard plus
# their own animations (the stopped dashboard has none; the command entry has its blinking
# caret), within one point of a core.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"
# shellcheck source=scripts/lib/xvfb.sh
. scripts/lib/xvfb.sh
# shellcheck source=scripts/lib/desktop_bench.sh
. scripts/lib/desktop_bench.sh
# shellcheck source=scripts/lib/program_session.sh
. scripts/lib/program_session.sh
seconds="${1:-20}"
build_dir="${BUILD_DIR:-build/default}"

desktop_bench_setup bench-rest "$@"

work="$(mktemp -d /tmp/md-bench-rest-XXXXXX)"
xvfb_pid=""
running_pid=""
sim_dir=""
stop_running() {
  if [[ -n "${running_pid}" ]]; then
    kill -TERM "${running_pid}" 2>/dev/null || true
    wait "${running_pid}" 2>/dev/null || true
    running_pid=""
  fi
}
cleanup() {
  stop_running
  sim_down
  [[ -n "${xvfb_pid}" ]] && kill "${xvfb_pid}" 2>/dev/null && wait "${xvfb_pid}" 2>/dev/null
  rm -rf "${work}"
}
trap cleanup EXIT

start_xvfb "${work}/xvfb.log"
ticks_per_second="$(getconf CLK_TCK)"

show_run_err() { tail -n 20 "${work}/run.err" || true; }
on_give_up=show_run_err
window_pattern='^(Morrowdesk|baseline)$'
err_has() { grep -q -- "$1" "${work}/run.err" 2>/dev/null; }

# The process and every process below it, one "pid name" a line.
tree() {
  local pid="$1" child
  printf '%s %s\n' "${pid}" "$(cat "/proc/${pid}/comm" 2>/dev/null || echo gone)"
  for child in $(pgrep -P "${pid}" || true); do tree "${child}"; done
}
# User + system CPU time of a process in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# CPU of the running program over the measuring time, as "program web network" in percent of
# one core. The program is the first process; the web engine's are those named WebKit*; the
# simulated environment's processes are not counted.
measure() {
  local -A before=() role=()
  local pid name
  while read -r pid name; do
    case "${name}" in
      WebKitWebProces*) role[${pid}]=web ;;
      WebKitNetworkPr*) role[${pid}]=network ;;
      *) [[ "${pid}" == "${running_pid}" ]] && role[${pid}]=program ;;
    esac
    [[ -n "${role[${pid}]:-}" ]] && before[${pid}]="$(ticks "${pid}")"
  done < <(tree "${running_pid}")
  sleep "${seconds}"
  local -A used=([program]=0 [web]=0 [network]=0)
  for pid in "${!before[@]}"; do
    used[${role[${pid}]}]=$((used[${role[${pid}]}] + $(ticks "${pid}") - before[${pid}]))
  done
  awk -v p="${used[program]}" -v w="${used[web]}" -v n="${used[network]}" -v s="${seconds}" -v t="${ticks_per_second}" \
    'BEGIN { f = 100 / (s * t); printf "%.1f %.1f %.1f\n", p * f, w * f, n * f }'
}

# One scenario: $1 label, $2 simctl options, $3 how to tell the screen is there, $4 what to do
# to the window before measuring (or "-"), then the program and its arguments.
scenario() {
  local label="$1" sim_options="$2" ready="$3" action="$4"
  shift 4
  sim_dir="${work}/sim-${label}"
  # The simulated environment's variables stay inside the scenario's subshell.
  (
    # shellcheck disable=SC2086  # the options are words on purpose
    sim_up "${sim_dir}" "${work}/sim.json" ${sim_options}
    export host="${sim_host}"
    local gtk_setting=""
    case "${label}" in
      animations-off) gtk_setting=gtk-enable-animations=false ;;
    esac
    if [[ -n "${gtk_setting}" ]]; then
      mkdir -p "${XDG_CONFIG_HOME}/gtk-3.0"
      printf '[Settings]\n%s\n' "${gtk_setting}" >"${XDG_CONFIG_HOME}/gtk-3.0/settings.ini"
    fi
    local argv=()
    for a in "$@"; do argv+=("${a//@HOST@/${host}}"); done
    "${argv[@]}" >"${work}/run.out" 2>"${work}/run.err" &
    running_pid=$!
    trap stop_running EXIT
    wait_for 90 window_shown
    eval "wait_for 120 ${ready}"
    sleep 3 # the screen's own entrance animations end
    if [[ "${action}" != - ]]; then
      python3 scripts/x-window.py "${action}" "$(window_id)"
      sleep 2
    fi
    printf '%s %s\n' "${label}" "$(measure)" >>"${work}/results.txt"
    stop_running
  )
  sim_down
  sleep 1
}

echo "bench-rest: the particle field's picture against the bare rule's"
(cd ui && node bench/particle-frame.mjs)
echo "bench-rest: ${seconds} s a scenario on ${DISPLAY} (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
: >"${work}/results.txt"
slow_script='http://@HOST@/install/slow/install.ps1?seconds=600&lines=300'
scenario command-entry "" "log_has '\\[initial-state\\]'" - "${installer}"
scenario installing "" "log_has 'Working... step'" - "${installer}" --start-install --brand-name=Acme \
  --command-name=acme "--script-url=${slow_script}"
scenario dashboard-running "--installed" server_up - "${installer}"
scenario dashboard-stopped "--installed --server-mode exit:1" "log_has '\\[initial-state\\]'" - "${installer}"
scenario hidden "--installed" server_up close "${installer}"
scenario minimised "--installed" server_up minimise "${installer}"
scenario animations-off "--installed" server_up - "${installer}"
scenario particle-page "" "err_has 'first message'" - env MORROWDESK_TRACE_STARTUP=1 "${baseline}" \
  "${root}/bench/gtk/particles.html"
scenario text-box-page "" "err_has 'first message'" - env MORROWDESK_TRACE_STARTUP=1 "${baseline}" \
  "${root}/bench/gtk/text-box.html"

awk '
{ p[$1] = $2; w[$1] = $3; n[$1] = $4; t[$1] = $2 + $3 + $4; order[NR] = $1 }
END {
  printf "\n%-20s %10s %10s %10s %10s   (%% of one core)\n", "scenario", "program", "web", "network", "total"
  for (i = 1; i <= NR; i++) { k = order[i]; printf "%-20s %10.1f %10.1f %10.1f %10.1f\n", k, p[k], w[k], n[k], t[k] }
  printf "\n"
  r = t["particle-page"] > 0 ? t["dashboard-running"] / t["particle-page"] : 0
  printf "running dashboard / particle page: %.2f (target <= 0.60) %s\n", r, (r <= 0.6 ? "met" : "MISSED")
  for (k in w) if (k == "hidden" || k == "minimised")
    printf "%s: web engine %.1f %% (target < 2 %%) %s\n", k, w[k], (w[k] < 2 ? "met" : "MISSED")
  # One point of a core for noise: single scenarios of a quiet run vary by about that much.
  still = t["animations-off"] + 1
  printf "stopped dashboard: %.1f %% (target <= animations off %.1f %% + 1) %s\n", t["dashboard-stopped"], t["animations-off"], (t["dashboard-stopped"] <= still ? "met" : "MISSED")
  entry = t["animations-off"] + t["text-box-page"] + 1
  printf "command entry: %.1f %% (target <= animations off + a focused text box alone %.1f %% + 1) %s\n", t["command-entry"], t["text-box-page"], (t["command-entry"] <= entry ? "met" : "MISSED")
}' "${work}/results.txt"
