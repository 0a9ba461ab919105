#!/usr/bin/env bash
# clang-format over the C++ sources (configuration: .clang-format).
#   scripts/format.sh --check    report files that differ from the format; non-zero if any
#   scripts/format.sh            rewrite the files in place
# Optional further arguments narrow the set to those paths (files or folders).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"

check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
  shift
fi
paths=("$@")
if ((${#paths[@]} == 0)); then
  paths=(core platform shell program tests bench fuzz)
fi

mapfile -d '' files < <(
  find "${paths[@]}" -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 2>/dev/null | sort -z
)
if ((${#files[@]} == 0)); then
  echo "format: no C++ files under ${paths[*]}" >&2
  exit 1
fi

if ((check)); then
  printf '%s\0' "${files[@]}" | xargs -0 clang-format --dry-run --Werror
  echo "format: all ${#files[@]} files match .clang-format"
else
  printf '%s\0' "${files[@]}" | xargs -0 clang-format -i
  echo "format: formatted ${#files[@]} files"
fi
