#!/usr/bin/env bash
# Installs every Debian package the repository needs: the union of scripts/apt/*.txt
# (one package a line, `#` starts a comment), then the WebView2 SDK for the Windows build
# (scripts/nuget/webview2-sdk.csproj) and PowerShell (pwsh, a .NET global tool in
# ~/.dotnet/tools, for the tests that have PowerShell's parser read the program's PowerShell
# texts) with the machine's .NET client. Safe to run again: what is already there is not
# fetched again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The WebView2 SDK: one pinned NuGet package, restored into the NuGet package folder where
# CMake finds it. Without a .NET client the Linux build and its tests still work; the
# Windows build (mingw preset) then stops and says how to get the SDK.
restore_webview2_sdk() {
  if ! command -v dotnet >/dev/null 2>&1; then
    echo "install-deps: no dotnet on PATH: the WebView2 SDK for the Windows build is not restored" >&2
    return 0
  fi
  local objects
  objects="$(mktemp -d)"
  # The restore's own files go to a temporary folder, not into the repository.
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "${root}/scripts/nuget/webview2-sdk.csproj" --verbosity quiet \
    "-p:BaseIntermediateOutputPath=${objects}/" "-p:MSBuildProjectExtensionsPath=${objects}/"
  rm -rf "${objects}"
  echo "install-deps: WebView2 SDK restored"
}

# PowerShell at one pinned version. Without a .NET client the tests that need pwsh say they
# are skipped (under CI they fail instead).
pwsh_version=7.6.9
install_pwsh() {
  if ! command -v dotnet >/dev/null 2>&1; then
    echo "install-deps: no dotnet on PATH: pwsh is not installed" >&2
    return 0
  fi
  # The tool's store keeps one folder per installed version.
  local tools="${HOME}/.dotnet/tools"
  if [[ -x "${tools}/pwsh" && -d "${tools}/.store/powershell/${pwsh_version}" ]]; then
    echo "install-deps: pwsh ${pwsh_version} already installed"
    return 0
  fi
  export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
  # Another version is replaced: `dotnet tool update` moves to the pinned one either way.
  if dotnet tool list --global | grep -i '^powershell ' >/dev/null; then
    dotnet tool update --global PowerShell --version "${pwsh_version}" --allow-downgrade >/dev/null
  else
    dotnet tool install --global PowerShell --version "${pwsh_version}" >/dev/null
  fi
  echo "install-deps: pwsh ${pwsh_version} installed in ~/.dotnet/tools"
}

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
  restore_webview2_sdk
  install_pwsh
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
restore_webview2_sdk
install_pwsh
