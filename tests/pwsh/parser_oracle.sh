#!/usr/bin/env bash
# Has PowerShell's parser read a batch of the program's PowerShell texts (check_parse.ps1),
# in one pwsh run.
#   parser_oracle.sh TEXTS.jsonl                  the texts of a file (JSON lines)
#   parser_oracle.sh --generator PROGRAM          the texts PROGRAM writes to its output
# pwsh is looked for on PATH, then in ~/.dotnet/tools (scripts/install-deps.sh puts it
# there). Without it the check is skipped with exit code 77, except under CI (CI=true),
# where it fails.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export PATH="${PATH}:${HOME}/.dotnet/tools"

if ! command -v pwsh >/dev/null 2>&1; then
  if [[ "${CI:-}" == true ]]; then
    echo "parser oracle: no pwsh on PATH or in ~/.dotnet/tools (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
  echo "parser oracle: skipped (no pwsh; scripts/install-deps.sh installs it where dotnet is)"
  exit 77
fi

texts="${1:?usage: parser_oracle.sh TEXTS.jsonl | --generator PROGRAM}"
if [[ "${texts}" == --generator ]]; then
  generated="$(mktemp)"
  trap 'rm -f "${generated}"' EXIT
  "${2:?usage: parser_oracle.sh --generator PROGRAM}" >"${generated}"
  texts="${generated}"
fi

DOTNET_CLI_TELEMETRY_OPTOUT=1 POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off \
  pwsh -NoLogo -NoProfile -NonInteractive -File "${here}/check_parse.ps1" "${texts}"
