#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, build/fuzz) and runs each one for a bounded
# time on a copy of its seed corpus (fuzz/corpus/<target>/).
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   default: 20 seconds, every target
# Prints the executions each target ran; exits non-zero when a target crashes, leaks,
# times out or breaks one of its properties. The input that did it is kept in
# build/fuzz/findings/<target>/ (crash-*, leak-*, timeout-*, oom-*) with the run's log.
# Targets run side by side, one per processor (FUZZ_JOBS=N to choose). Afterwards PowerShell's
# own parser reads the PowerShell texts of every powershell_quote input, the seeds and what
# the run found (tests/pwsh/parser_oracle.sh; skipped without pwsh, except under CI).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"
# pwsh, a .NET global tool (scripts/install-deps.sh).
export PATH="${PATH}:${HOME}/.dotnet/tools"

seconds="${1:-20}"
shift || true
if ! [[ "${seconds}" =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
# Only the named targets, when some are named.
build_targets=()
for target in "$@"; do build_targets+=(--target "${target}_fuzz"); done
cmake --build --preset fuzz -j 2 "${build_targets[@]}"

build="${root}/build/fuzz"
mapfile -t targets < <(sed -e '/^$/d' "${build}/fuzz_targets.txt")
if (($# > 0)); then targets=("$@"); fi

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT

# One target's run; its outcome goes to ${findings}/outcome as "STATUS RUNS CORPUS_SIZE".
run_target() {
  local target="$1"
  local binary="${build}/fuzz/${target}_fuzz"
  # A copy of the seeds: what the run learns stays out of the repository.
  local corpus="${work}/${target}"
  mkdir -p "${corpus}"
  if [[ -d "fuzz/corpus/${target}" ]]; then cp -R "fuzz/corpus/${target}/." "${corpus}/"; fi
  local findings="${build}/findings/${target}"
  local log="${findings}/fuzz.log"
  local status=0
  # Standard error of the program under test is closed (close_fd_mask=2): the headless
  # shell reports every bad line there. libFuzzer's own lines and the sanitizers' reports
  # still come through.
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "${binary}" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -close_fd_mask=2 -artifact_prefix="${findings}/" "${corpus}" >"${log}" 2>&1 || status=$?
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -1)"
  [[ -n "${runs}" ]] || runs="$(sed -n 's/^#\([0-9]*\).*DONE.*/\1/p' "${log}" | tail -1)"
  echo "${status} ${runs:-?} $(find "${corpus}" -type f | wc -l)" >"${findings}/outcome"
}

for target in "${targets[@]}"; do
  [[ -x "${build}/fuzz/${target}_fuzz" ]] || { echo "fuzz: no target ${target}" >&2; exit 2; }
  rm -rf "${build}/findings/${target}"
  mkdir -p "${build}/findings/${target}"
done

# As many targets at once as there are processors (each fuzzer is one process).
parallel="${FUZZ_JOBS:-$(nproc)}"
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, ${parallel} at a time"
running=0
for target in "${targets[@]}"; do
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "==== ${target}: ${seconds}s"
  run_target "${target}" &
  running=$((running + 1))
done
wait || true

failed=()
summary=()
for target in "${targets[@]}"; do
  findings="${build}/findings/${target}"
  read -r status runs corpus_size <"${findings}/outcome" || { status=1; runs="?"; corpus_size="?"; }
  if ((status != 0)); then
    failed+=("${target}")
    summary+=("${target}: FAILED after ${runs} executions")
    echo "---- ${target}: FAILED (exit ${status}); log and input in ${findings}/"
    grep -E 'ERROR|property broken|SUMMARY|Test unit written|^#[0-9]+ +(pulse|DONE)' "${findings}/fuzz.log" | tail -20 || true
  else
    summary+=("${target}: ${runs} executions, corpus ${corpus_size}")
    echo "---- ${target}: ${runs} executions, corpus ${corpus_size} inputs"
  fi
done

# Every input of the powershell_quote corpus, run once more with its texts written out.
if [[ " ${targets[*]} " == *" powershell_quote "* ]]; then
  findings="${build}/findings/powershell_quote"
  texts="${findings}/powershell_texts.jsonl"
  rm -f "${texts}"
  echo "==== powershell_quote: its corpus read by PowerShell's parser"
  oracle=0
  MORROWDESK_POWERSHELL_TEXTS="${texts}" ASAN_OPTIONS="detect_leaks=0" \
    "${build}/fuzz/powershell_quote_fuzz" -runs=0 -close_fd_mask=2 "${work}/powershell_quote" \
    >"${findings}/texts.log" 2>&1 || oracle=$?
  if ((oracle == 0)); then bash tests/pwsh/parser_oracle.sh "${texts}" || oracle=$?; fi
  if ((oracle == 77)); then
    summary+=("powershell_quote corpus by PowerShell's parser: skipped (no pwsh)")
  elif ((oracle != 0)); then
    failed+=("powershell_quote(parser)")
    summary+=("powershell_quote corpus by PowerShell's parser: FAILED; texts in ${texts}")
  else
    summary+=("powershell_quote corpus by PowerShell's parser: $(grep -c . "${texts}") texts as built")
  fi
fi

echo
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds}s each without a finding"
