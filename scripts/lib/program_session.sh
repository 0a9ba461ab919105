# shellcheck shell=bash
# Sourced by the scripts that run the desktop program against the simulated environment and
# watch it from outside (the demo, the rest benchmark). The caller sets:
#   sim_dir          the simulated environment's folder (sim_up sets it)
#   window_pattern   the window titles to look for (default: the program's own, ^Morrowdesk$)
#   on_give_up       a command run when wait_for gives up, to show what happened by then
# and calls sim_down from its exit trap.

# Waits (at most $1 seconds) until the command in the remaining arguments succeeds.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    if ((SECONDS >= until)); then
      echo "${0##*/}: gave up waiting for: $*" >&2
      [[ -z "${on_give_up:-}" ]] || "${on_give_up}" >&2 || true
      return 1
    fi
    sleep 0.1
  done
}

# Under pipefail a reader that stops early (head, grep -q) can fail the whole pipeline: the
# writer dies of SIGPIPE (exit 141). So output is taken whole first, then looked at.
window_id() {
  local ids
  ids="$(xdotool search --onlyvisible --name "${window_pattern:-^Morrowdesk$}" 2>/dev/null)" || true
  printf '%s\n' "${ids%%$'\n'*}"
}
window_shown() { [[ -n "$(window_id)" ]]; }

# The installation log the program writes (the simulated environment sets TMPDIR).
log_has() { grep -q -- "$1" "${TMPDIR}/morrowdesk_install.log" 2>/dev/null; }
# The simulated server writes its pid file once it is running.
server_up() { compgen -G "${sim_dir}/distro/tmp/kestro-master-*.pid" >/dev/null; }

# sim_up DIR JSON [simctl options]: brings the simulated environment up in DIR, writes its
# description to JSON, takes its environment (env.sh) into this shell and sets sim_dir and
# sim_host (the address of its web server).
sim_up() {
  sim_dir="$1"
  local json="$2"
  shift 2
  sim/simctl up --dir "${sim_dir}" "$@" >"${json}"
  # shellcheck disable=SC1091  # written by simctl up, not in the repository
  . "${sim_dir}/env.sh"
  # shellcheck disable=SC2034  # the caller's
  sim_host="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["host"])' "${json}")"
}
# Brings the simulated environment down, if it is up; safe to call twice.
sim_down() {
  [[ -n "${sim_dir:-}" ]] || return 0
  sim/simctl down --dir "${sim_dir}" >/dev/null 2>&1 || true
  sim_dir=""
}
