#!/usr/bin/env bash
# Builds the Linux preset ("default", optimised with debug info) and runs every benchmark
# under bench/. Arguments are passed to each benchmark program, e.g.
#   scripts/bench.sh --benchmark_filter=Pipeline
# The benchmarks measure real time; run them on an otherwise quiet machine.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"

shopt -s nullglob
targets=()
for source in bench/*.cpp; do
  targets+=("$(basename "${source}" .cpp)")
done
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "bench: no benchmarks under bench/" >&2
  exit 1
fi

cmake --preset default >/dev/null
cmake --build --preset default -j2 --target "${targets[@]}"

ran=0
for source in bench/*.cpp; do
  name="$(basename "${source}" .cpp)"
  program="build/default/bench/${name}"
  if [[ ! -x "${program}" ]]; then
    echo "bench: ${program} was not built" >&2
    exit 1
  fi
  printf '\n==================== %s ====================\n' "${name}"
  "${program}" "$@"
  ran=$((ran + 1))
done
printf '\nbench: %d benchmark programs ran\n' "${ran}"
