#!/usr/bin/env bash
# The static checks: shellcheck over the shell scripts and ruff over the Python (ruff.toml,
# scripts/ruff-check.mjs), then clang-tidy over the native sources: core, the Linux stand-ins,
# the shells and the program, for Linux and for Windows (.clang-tidy). Every finding is an error.
#   scripts/lint.sh                   everything, as the test command runs it
#   scripts/lint.sh core/tray         clang-tidy only, over the Linux sources whose path contains
#                                     an argument
#   scripts/lint.sh --scripts [TREE]  shellcheck and ruff only, over the files tracked in the git
#                                     checkout TREE (default: this repository)
#
# Most of clang-tidy's time goes into the standard library and the JSON library that every
# source includes, so the full run reads the sources eight at a time through CMake's unity
# sources (the lint and lint-mingw presets configure them; nothing is built). Core is the
# same code on both systems and is read once, in the Linux run. The Windows run reads the
# cross build's sources with clang's x86-64 MinGW target and the MinGW headers.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"
jobs="${LINT_JOBS:-2}"

# A unity source includes .cpp files by design; clang's own warnings count as findings too.
# GCC-only warning flags in the compile commands mean nothing to clang.
tidy=(clang-tidy --quiet --config-file=.clang-tidy --warnings-as-errors='*'
  --checks=-bugprone-suspicious-include --extra-arg=-Wno-unknown-warning-option)

# The sources of a compile database under core/, platform/, shell/ or program/ (or their
# unity sources), leaving out generated data and what PATTERN excludes; then any filters.
sources() {
  python3 - "$@" <<'PY'
import json, os, re, sys
db, root, exclude, filters = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
ours = re.compile(r"^(build/[^/]+/)?(core|platform|shell|program)/")
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if not ours.match(rel) or not rel.endswith((".cpp", ".cxx")) or "/generated/" in rel:
        continue
    # A unity source of generated data only (the embedded notices): nothing of ours to read,
    # and nothing generated yet, since the lint presets build nothing.
    if rel.endswith(".cxx"):
        included = re.findall(r'^#include "([^"]+)"', open(path).read(), re.M)
        if included and all("/generated/" in name for name in included):
            continue
    if exclude and re.search(exclude, rel) or rel in seen:
        continue
    if filters and not any(f in rel for f in filters):
        continue
    seen.add(rel)
    print(rel)
PY
}

# clang-tidy over FILES with the compile database in BUILD_DIR and extra arguments.
run_tidy() {
  local build_dir="$1"
  shift
  local -a extra=()
  while (($#)) && [[ "$1" != "--" ]]; do
    extra+=("$1")
    shift
  done
  shift
  echo "lint: clang-tidy over $# sources of ${build_dir}"
  printf '%s\0' "$@" | xargs -0 -n 1 -P "${jobs}" "${tidy[@]}" -p "${build_dir}" "${extra[@]}"
}

# The shell scripts tracked in the checkout $1: *.sh, and the files without a suffix whose
# first line runs sh or bash.
shell_scripts() {
  local file first
  while IFS= read -r -d '' file; do
    case "${file##*/}" in
      *.sh) ;;
      *.*) continue ;;
      *)
        first=""
        if [[ -f "$1/${file}" ]]; then IFS= read -r first <"$1/${file}" || true; fi
        [[ "${first}" =~ ^#!.*[/\ ](ba)?sh([[:space:]]|$) ]] || continue
        ;;
    esac
    printf '%s\n' "${file}"
  done < <(git -C "$1" ls-files -z)
}

# The shell and Python checks over the checkout $1 (shellcheck, then ruff). ruff is the page's pinned development package:
# the page's packages are installed first when they are missing or older than the lock file.
lint_scripts() {
  local tree="$1" status=0 shell=()
  mapfile -t shell < <(shell_scripts "${tree}")
  echo "lint: shellcheck over ${#shell[@]} shell scripts"
  (cd "${tree}" && shellcheck --external-sources --format=gcc "${shell[@]}") || status=1
  if [[ ! ui/node_modules/.package-lock.json -nt ui/package-lock.json ]]; then
    (cd ui && npm ci --no-audit --no-fund)
  fi
  echo "lint: ruff over the Python"
  node scripts/ruff-check.mjs "${tree}" || status=1
  return "${status}"
}

if [[ "${1:-}" == --scripts ]]; then
  if lint_scripts "$(realpath "${2:-${root}}")"; then
    echo "lint: no findings in the shell scripts or the Python"
    exit 0
  fi
  echo "lint: FAILED: the findings above are errors" >&2
  exit 1
fi

if (($#)); then
  [[ -f build/default/compile_commands.json ]] || cmake --preset default >/dev/null
  mapfile -t files < <(sources build/default/compile_commands.json "${root}" "" "$@")
  if ((${#files[@]} == 0)); then
    echo "lint: no Linux source matches $*" >&2
    exit 1
  fi
  run_tidy build/default -- "${files[@]}"
  exit 0
fi

cmake --preset lint >/dev/null
cmake --preset lint-mingw >/dev/null
mapfile -t linux < <(sources build/lint/compile_commands.json "${root}" "")
mapfile -t windows < <(sources build/lint-mingw/compile_commands.json "${root}" "/morrowdesk_core\.dir/")

# clang's MinGW target with the cross compiler's C++ library and Windows headers, in the
# cross compiler's order; clang's own compiler headers take the place of GCC's.
gxx=x86_64-w64-mingw32-g++-posix
mingw=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc)
while read -r dir; do
  case "${dir}" in
    */include-fixed) ;;
    */x86_64-w64-mingw32/*-posix/include) dir="$(clang++-14 -print-resource-dir)/include" ;&
    *) mingw+=("--extra-arg=-isystem${dir}") ;;
  esac
done < <("${gxx}" -E -x c++ - -v </dev/null 2>&1 | sed -n '/^#include <...>/,/^End of search/p' | sed -n 's/^ //p')

status=0
lint_scripts "${root}" || status=1
run_tidy build/lint -- "${linux[@]}" || status=1
run_tidy build/lint-mingw "${mingw[@]}" -- "${windows[@]}" || status=1
if ((status)); then
  echo "lint: FAILED: the findings above are errors" >&2
  exit 1
fi
echo "lint: no findings"
