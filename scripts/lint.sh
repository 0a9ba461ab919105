#!/usr/bin/env bash
# clang-tidy over the native sources (core, the Linux stand-ins, the shells, the program),
# with the compile commands of the default build. Configuration: .clang-tidy.
#   scripts/lint.sh                 every source file
#   scripts/lint.sh core/tray       only files whose path contains one of the arguments
# Exits non-zero when clang-tidy reports an error (warnings are reported, not fatal yet).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"
db="build/default/compile_commands.json"

# Configuring writes the compile commands and the generated headers the sources include.
if [[ ! -f "${db}" ]]; then
  cmake --preset default >/dev/null
fi

mapfile -t files < <(
  python3 - "${db}" "${root}" "$@" <<'PY'
import json, os, sys
db, root, filters = sys.argv[1], sys.argv[2], sys.argv[3:]
dirs = ("core/", "platform/posix/", "shell/", "program/")
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if not rel.startswith(dirs) or rel in seen:
        continue
    if filters and not any(f in rel for f in filters):
        continue
    seen.add(rel)
    print(rel)
PY
)

if ((${#files[@]} == 0)); then
  echo "lint: no matching files in ${db}" >&2
  exit 1
fi
echo "lint: clang-tidy over ${#files[@]} files"

# GCC-only warning flags in the compile commands mean nothing to clang; -Werror there
# would turn clang's own compiler warnings into errors, which is the compiler's job.
printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P 2 clang-tidy -p build/default --quiet \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-error
