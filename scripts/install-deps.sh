#!/usr/bin/env bash
# Installs every Debian package the repository needs: the union of scripts/apt/*.txt
# (one package a line, `#` starts a comment). Safe to run again: when every package is
# already installed it returns at once without touching apt.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

mapfile -t packages < <(
  cat "${root}"/scripts/apt/*.txt \
    | sed -e 's/#.*//' -e 's/[[:space:]]\+/\n/g' \
    | sed -e '/^$/d' \
    | sort -u
)

# A Node already on PATH (for example a newer one from another source) stays in charge;
# Debian's nodejs and npm would only fight it.
if command -v node >/dev/null 2>&1; then
  kept=()
  for p in "${packages[@]}"; do
    case "${p}" in nodejs | npm) ;; *) kept+=("${p}") ;; esac
  done
  packages=("${kept[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Abbrev}' "${p}" 2>/dev/null || true)"
  [[ "${status}" == ii* ]] || missing+=("${p}")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#packages[@]} packages already installed"
  exit 0
fi

echo "install-deps: missing: ${missing[*]}"
sudo=()
if [[ "$(id -u)" != 0 ]]; then
  command -v sudo >/dev/null 2>&1 || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update
"${sudo[@]}" apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${packages[@]}"
