#!/usr/bin/env bash
# Start-up time and memory of the desktop shell, beside a minimal WebKitGTK window
# (bench/gtk/minimal_webview.cpp) started the same way in the same run:
#   - time from process start to the page's first command (the baseline: its first message),
#   - resident memory (VmRSS) of the program's own process after 3 s of rest.
# Both run under one Xvfb and one private session bus, with the same environment, against a
# simulated environment (the installer shows its command-entry screen), in alternating order.
#
#   scripts/bench-gtk.sh [ROUNDS]        (default 7; BUILD_DIR=build/default)
#
# Targets: start time at most 1.3x the baseline's, resident memory at most 1.1x (medians).
# Figures from a busy machine are noisy; run it on a quiet one.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"
# shellcheck source=scripts/lib/xvfb.sh
. scripts/lib/xvfb.sh
# shellcheck source=scripts/lib/desktop_bench.sh
. scripts/lib/desktop_bench.sh
rounds="${1:-7}"
build_dir="${BUILD_DIR:-build/default}"

desktop_bench_setup bench-gtk "$@"

work="$(mktemp -d /tmp/md-bench-gtk-XXXXXX)"
xvfb_pid=""
running_pid=""
cleanup() {
  if [[ -n "${running_pid}" ]]; then
    kill -TERM "${running_pid}" 2>/dev/null || true
    wait "${running_pid}" 2>/dev/null || true
  fi
  if [[ -n "${xvfb_pid}" ]]; then
    kill "${xvfb_pid}" 2>/dev/null || true
    wait "${xvfb_pid}" 2>/dev/null || true
  fi
  sim/simctl down --dir "${work}/sim" >/dev/null 2>&1 || true
  rm -rf "${work}"
}
trap cleanup EXIT

# Xvfb on a free display.
start_xvfb "${work}/xvfb.log"

sim/simctl up --dir "${work}/sim" >/dev/null
# shellcheck disable=SC1091
. "${work}/sim/env.sh"
export MORROWDESK_TRACE_STARTUP=1

# One run: prints "<start ms> <rss kB> <rss of the whole process tree kB>".
measure() {
  local program="$1" pattern="$2" log="${work}/run.err"
  : >"${log}"
  local t0="${EPOCHREALTIME}"
  "${program}" 2>"${log}" >/dev/null &
  running_pid=$!
  local line="" waited=0
  until line="$(grep -m1 -o "${pattern} at [0-9.]*" "${log}")"; do
    if ((waited >= 6000)) || ! kill -0 "${running_pid}" 2>/dev/null; then
      echo "bench-gtk: ${program} never reported its first command" >&2
      cat "${log}" >&2
      exit 1
    fi
    sleep 0.01
    waited=$((waited + 1))
  done
  local t1="${line##* at }"
  # Let it settle, then read its memory (its own process; and everything it started).
  sleep 3
  local rss tree=0 pid
  rss="$(awk '/^VmRSS:/ {print $2}' "/proc/${running_pid}/status")"
  for pid in "${running_pid}" $(pgrep -P "${running_pid}" || true); do
    tree=$((tree + $(awk '/^VmRSS:/ {print $2}' "/proc/${pid}/status" 2>/dev/null || echo 0)))
  done
  local children
  # pgrep fails when there are none, and under pipefail so would the whole pipeline.
  children="$( (pgrep -P "${running_pid}" || true) | tr '\n' ' ')"
  kill -TERM "${running_pid}" 2>/dev/null || true
  wait "${running_pid}" 2>/dev/null || true
  running_pid=""
  # The next start must not share the machine with this one's teardown: wait for the web
  # engine's processes to be gone, then give the machine a moment.
  for pid in ${children}; do
    for ((waited = 0; waited < 1000; waited++)); do
      kill -0 "${pid}" 2>/dev/null || break
      sleep 0.01
    done
  done
  sleep 1
  awk -v a="${t0}" -v b="${t1}" -v r="${rss}" -v t="${tree}" 'BEGIN { printf "%.0f %d %d\n", (b - a) * 1000, r, t }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"${work}/installer.txt"
: >"${work}/baseline.txt"
echo "bench-gtk: ${rounds} rounds on ${DISPLAY} (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then
    measure "${baseline}" "first message" >>"${work}/baseline.txt"
    measure "${installer}" "first command 'sync_lang'" >>"${work}/installer.txt"
  else
    measure "${installer}" "first command 'sync_lang'" >>"${work}/installer.txt"
    measure "${baseline}" "first message" >>"${work}/baseline.txt"
  fi
  printf '  round %d: installer %s | baseline %s\n' "${round}" "$(tail -1 "${work}/installer.txt")" \
    "$(tail -1 "${work}/baseline.txt")"
done

i_start="$(cut -d' ' -f1 "${work}/installer.txt" | median)"
b_start="$(cut -d' ' -f1 "${work}/baseline.txt" | median)"
i_rss="$(cut -d' ' -f2 "${work}/installer.txt" | median)"
b_rss="$(cut -d' ' -f2 "${work}/baseline.txt" | median)"
i_tree="$(cut -d' ' -f3 "${work}/installer.txt" | median)"
b_tree="$(cut -d' ' -f3 "${work}/baseline.txt" | median)"

awk -v is="${i_start}" -v bs="${b_start}" -v ir="${i_rss}" -v br="${b_rss}" -v it="${i_tree}" -v bt="${b_tree}" '
BEGIN {
  rs = is / bs; rr = ir / br
  printf "\n%-44s %12s %12s %8s %8s\n", "median of the rounds", "installer", "baseline", "ratio", "target"
  printf "%-44s %9d ms %9d ms %8.2f %8s %s\n", "start to first command (first message)", is, bs, rs, "<= 1.30", (rs <= 1.3 ? "met" : "MISSED")
  printf "%-44s %9.1f MB %9.1f MB %8.2f %8s %s\n", "resident memory of its own process", ir / 1024, br / 1024, rr, "<= 1.10", (rr <= 1.1 ? "met" : "MISSED")
  printf "%-44s %9.1f MB %9.1f MB %8.2f\n", "  with the web engine processes it started", it / 1024, bt / 1024, it / bt
}'
