# shellcheck shell=bash
# shellcheck disable=SC2154  # root and build_dir are the calling script's
# The start every desktop benchmark shares; sourced after `root` and `build_dir` are set.
#   desktop_bench_setup NAME "$@"
# First pass: builds the desktop program and the bare web-view window (when the build folder
# is build/default) and runs the calling script again inside a private session bus, which
# ends with it. Second pass: sets `installer` and `baseline` to the two programs, or stops
# with NAME's error when one is not built.
desktop_bench_setup() {
  local name="$1"
  shift
  if [[ -z "${MORROWDESK_BENCH_SESSION:-}" ]]; then
    if [[ "${build_dir}" == build/default ]]; then
      cmake --preset default >/dev/null
      cmake --build --preset default -j2 --target morrowdesk-installer minimal_webview
    fi
    exec dbus-run-session -- env MORROWDESK_BENCH_SESSION=1 bash "$0" "$@"
  fi
  installer="${root}/${build_dir}/program/morrowdesk-installer"
  baseline="${root}/${build_dir}/bench/gtk/minimal_webview"
  local program
  for program in "${installer}" "${baseline}"; do
    [[ -x "${program}" ]] || {
      echo "${name}: ${program} is not built" >&2
      exit 1
    }
  done
}
