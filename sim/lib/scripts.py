"""Install and uninstall scripts served by the local HTTP server.

The install "install.ps1" scripts are bash scripts run by the powershell stand-in
with -BrandName/-CommandName as real arguments; what they do is chosen by the URL:
    /install/<outcome>/install.ps1[?query]
The uninstall script is run inside the simulated distribution by
    bash -c "printf '%s\\n' 'y|n' | bash <(curl -fsSL URL)"
and its outcome is the setting uninstall-outcome.
"""

import os
import re

import simlib

INSTALL_OUTCOMES = ("success", "restart", "network", "disk", "fail", "slow", "noisy", "args", "noisy-huge", "killed")


def _payload():
    with open(os.path.join(simlib.PAYLOAD_DIR, "morrowdesk"), encoding="utf-8") as f:
        text = f.read()
    assert "\nMORROWDESK_PAYLOAD_END\n" not in text
    return text


HEADER = r'''#!/bin/bash
# Morrowdesk install script (simulated environment). Outcome: @OUTCOME@
# Parameters: -BrandName NAME  -CommandName NAME  (both optional)
set -u
MD_HAVE_BRAND=0; MD_BRAND=
MD_HAVE_COMMAND=0; MD_COMMAND=
while [ $# -gt 0 ]; do
  case "$1" in
    -BrandName)
      [ $# -ge 2 ] || { echo "install.ps1: missing value for -BrandName" >&2; exit 1; }
      MD_HAVE_BRAND=1; MD_BRAND=$2; shift 2 ;;
    -CommandName)
      [ $# -ge 2 ] || { echo "install.ps1: missing value for -CommandName" >&2; exit 1; }
      MD_HAVE_COMMAND=1; MD_COMMAND=$2; shift 2 ;;
    *)
      echo "install.ps1: unknown parameter: $1" >&2; exit 1 ;;
  esac
done

md_registry_key() {
  local root=${MORROWDESK_REGISTRY_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/morrowdesk/registry}
  printf '%s' "$root/HKEY_CURRENT_USER/Software/Morrowdesk/Install"
}

# Puts the morrowdesk command into the Ubuntu distribution (root's ~/.local/bin,
# made visible to shells through a PATH line in ~/.bashrc).
md_install_morrowdesk() {
  echo "Installing Morrowdesk into WSL (Ubuntu)..."
  wsl -d Ubuntu -u root -- bash -c '
set -e
mkdir -p "$HOME/.local/bin"
cat > "$HOME/.local/bin/.morrowdesk.new"
chmod 755 "$HOME/.local/bin/.morrowdesk.new"
mv -f "$HOME/.local/bin/.morrowdesk.new" "$HOME/.local/bin/morrowdesk"
touch "$HOME/.bashrc"
grep -qxF "$1" "$HOME/.bashrc" || printf "%s\n" "$1" >> "$HOME/.bashrc"
mkdir -p "$HOME/.kestro"
' md-install 'export PATH="$HOME/.local/bin:$PATH"' <<'MORROWDESK_PAYLOAD_END' || { echo "error: could not install Morrowdesk into WSL" >&2; exit 1; }
@PAYLOAD@
MORROWDESK_PAYLOAD_END
  echo "Morrowdesk installed."
}

echo "Morrowdesk installer (simulated)"
'''

BODIES = {
    "success": r'''
echo "Checking WSL..."
md_install_morrowdesk
echo "Installation complete."
exit 0
''',
    "restart": r'''
KEY=$(md_registry_key)
if [ -f "$KEY/InstallPhase" ] && cmp -s "$KEY/InstallPhase" <(printf '%s' 'wsl-pending'); then
  echo "Resuming installation after restart."
  md_install_morrowdesk
  # The restart is behind us: the phase must no longer ask for one, or the installer
  # would take this run's exit code 0 for another pending restart.
  printf '%s' 'wsl-ready' > "$KEY/.InstallPhase.tmp.$$" && mv -f "$KEY/.InstallPhase.tmp.$$" "$KEY/InstallPhase" || exit 1
  echo "Installation complete."
  exit 0
fi
echo "Enabling the Windows Subsystem for Linux..."
mkdir -p "$KEY" || exit 1
printf '%s' 'wsl-pending' > "$KEY/.InstallPhase.tmp.$$" && mv -f "$KEY/.InstallPhase.tmp.$$" "$KEY/InstallPhase" || exit 1
echo "WSL has been enabled. Please restart Windows to continue."
exit 0
''',
    "network": r'''
echo "Downloading Ubuntu..."
echo "error: could not reach the download server" >&2
exit 2
''',
    "disk": r'''
echo "Checking free space on C:..."
echo "error: not enough free space on the system drive" >&2
exit 3
''',
    "fail": r'''
echo "Checking WSL..."
echo "error: the installation failed" >&2
exit 1
''',
    "slow": r'''
for i in $(seq 1 @LINES@); do
  echo "Working... step $i of @LINES@"
  sleep @PAUSE@
done
md_install_morrowdesk
echo "Installation complete."
exit 0
''',
    "noisy": r'''
printf '\033[1;36m==> Preparing Morrowdesk\033[0m\n'
printf 'Checking \033[32mWSL\033[0m... \033[1mok\033[0m\n'
printf '====================================\n'
printf -- '---------- ----------\n'
printf '####################################\n'
printf '   \n'
printf 'Downloading... 45%%\rDownloading... 46%%\rDownloading... 100%%\r\n'
printf '######################################## 45%%\n'
printf '\033]0;Morrowdesk setup\007Window title set\n'
printf '\033(BCharacter set chosen\n'
printf 'warning: this is standard error\n' >&2
printf '\033[33mwarning:\033[0m coloured standard error\n' >&2
printf 'OOOO ==== ----\n'
printf 'Mixed line endings\r\nnext line\n'
md_install_morrowdesk >/dev/null
printf 'Installation finished'
exit 0
''',
    "args": r'''
if [ "$MD_HAVE_BRAND" = 1 ]; then printf 'brand=%s\n' "$MD_BRAND"; else echo "brand absent"; fi
if [ "$MD_HAVE_COMMAND" = 1 ]; then printf 'command=%s\n' "$MD_COMMAND"; else echo "command absent"; fi
if [ -n "${MORROWDESK_SIM_DIR:-}" ]; then
  /usr/bin/python3 -c '
import json, sys, time
rec = {"time": round(time.time(), 3),
       "brand": sys.argv[2] if sys.argv[1] == "1" else None,
       "command": sys.argv[4] if sys.argv[3] == "1" else None}
with open(sys.argv[5], "a", encoding="utf-8", errors="surrogateescape") as f:
    f.write(json.dumps(rec, ensure_ascii=False) + "\n")
' "$MD_HAVE_BRAND" "$MD_BRAND" "$MD_HAVE_COMMAND" "$MD_COMMAND" "$MORROWDESK_SIM_DIR/log/script-args.jsonl"
fi
md_install_morrowdesk
exit 0
''',
    "killed": r'''
echo "Downloading Ubuntu..."
echo "Unpacking 1 of 3"
printf 'Unpacking 2 of 3 ... 40%%'
kill -KILL $$
''',
    "noisy-huge": r'''
/usr/bin/python3 - @N@ <<'MD_GEN_END'
import sys
n = int(sys.argv[1])
out = sys.stdout.buffer
parts = []
for i in range(n):
    k = i % 8
    if k == 0:
        parts.append(b"\x1b[1;32m==>\x1b[0m Step %d: unpacking \x1b[36mpackage-%d\x1b[0m\n" % (i, i))
    elif k == 1:
        parts.append(b"Downloading... %d%%\r" % (i % 100))
    elif k == 2:
        parts.append(b"========================================\n")
    elif k == 3:
        parts.append(b"#################### %d%%\n" % (i % 100))
    elif k == 4:
        parts.append(b"Setting up libfoo-%d (1.2.%d) ...\r\n" % (i, i))
    elif k == 5:
        parts.append(b"---- ----\n")
    elif k == 6:
        parts.append(b"\x1b[33mwarning:\x1b[0m deprecated option in line %d\n" % i)
    else:
        parts.append(b"Processing triggers for man-db (2.10.2-1) ... %d\n" % i)
    if len(parts) >= 4096:
        out.write(b"".join(parts))
        parts = []
out.write(b"".join(parts))
out.flush()
MD_GEN_END
@INSTALL@
printf 'Installation finished'
exit 0
''',
}


def install_script(outcome, query):
    """Returns the script text, or None for an unknown outcome."""
    m = re.fullmatch(r"exit-([0-9]{1,3})", outcome)
    if m and int(m.group(1)) <= 255:
        body = "\necho \"Simulated install script ending with code %s\"\nexit %s\n" % (m.group(1), m.group(1))
    elif outcome in BODIES:
        body = BODIES[outcome]
    else:
        return None
    seconds = _float(query.get("seconds"), 3.0, 0.0, 600.0)
    lines = int(_float(query.get("lines"), 6, 1, 1000))
    values = {
        "outcome": outcome,
        "payload": _payload().rstrip("\n"),
        "lines": lines,
        "pause": "%.3f" % (seconds / lines),
        "n": int(_float(query.get("n"), 200000, 0, 50_000_000)),
        "install": "md_install_morrowdesk >/dev/null" if query.get("install", "1") != "0" else ":",
    }
    return _fill(HEADER + body, values)


def _fill(text, values):
    # The payload goes in last so that nothing inside it is taken for a token.
    for k, v in values.items():
        if k != "payload":
            text = text.replace("@%s@" % k.upper(), str(v))
    return text.replace("@PAYLOAD@", values.get("payload", ""))


def _float(v, default, lo, hi):
    try:
        x = float(v)
    except (TypeError, ValueError):
        return default
    return min(max(x, lo), hi)


UNINSTALL = r'''#!/bin/bash
# Morrowdesk uninstall script (simulated environment). Outcome: @OUTCOME@
# Reads one answer line from standard input: "y" deletes ~/.kestro, anything else keeps it.
set -u
answer=
IFS= read -r answer || true
/usr/bin/python3 -c '
import json, sys, time
with open(sys.argv[2], "a", encoding="utf-8", errors="surrogateescape") as f:
    f.write(json.dumps({"time": round(time.time(), 3), "answer": sys.argv[1], "outcome": sys.argv[3]}) + "\n")
' "$answer" "${MORROWDESK_SIM_LOG:-/srv/log}/uninstall.jsonl" "@OUTCOME@" 2>/dev/null || true
echo "==> Uninstalling Morrowdesk"
md_remove() {
  rm -f "$HOME/.local/bin/morrowdesk"
  if [ "$answer" = y ]; then
    rm -rf "$HOME/.kestro"
    echo "Configuration and data deleted."
  else
    echo "Configuration and data kept in ~/.kestro"
  fi
  echo "Morrowdesk has been uninstalled."
}
@BODY@
'''

UNINSTALL_BODIES = {
    "success": "md_remove\nexit 0\n",
    "fail": "echo 'error: uninstall failed' >&2\nexit 1\n",
    "slow": "for i in 1 2 3 4 5 6; do echo \"Removing... $i/6\"; sleep 0.5; done\nmd_remove\nexit 0\n",
    "noisy": ("printf '\\033[1;31m==> Removing\\033[0m\\n====\\nRemoving... 50%%\\rRemoving... 100%%\\r'\n"
              "echo 'note: on standard error' >&2\nmd_remove >/dev/null\nprintf 'Done'\nexit 0\n"),
}


def uninstall_script(outcome):
    m = re.fullmatch(r"exit-([0-9]{1,3})", outcome)
    if m:
        body = "echo 'Simulated uninstall ending with code %s'\nexit %s\n" % (m.group(1), m.group(1))
    else:
        body = UNINSTALL_BODIES.get(outcome, UNINSTALL_BODIES["success"])
    return UNINSTALL.replace("@OUTCOME@", outcome).replace("@BODY@", body)
