"""Install and uninstall scripts served by the local HTTP server.

The install script is install.ps1 beside this file, a PowerShell script the installer's
command downloads and runs with -BrandName/-CommandName; what it does is chosen by the URL:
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
    # It goes into a single-quoted here-string, which the first line starting with '@ would end.
    assert not re.search(r"^'@", text, re.M)
    return text


def ps_quote(text):
    """The inside of a PowerShell single-quoted literal: each of its five single quotes doubled."""
    return "".join(ch + ch if ch in "'\u2018\u2019\u201a\u201b" else ch for ch in text)


def install_script(outcome, query, url):
    """Returns the text of install.ps1 served at url, or None for an unknown outcome."""
    m = re.fullmatch(r"exit-([0-9]{1,3})", outcome)
    if not (m and int(m.group(1)) <= 255 or outcome in INSTALL_OUTCOMES):
        return None
    seconds = _float(query.get("seconds"), 3.0, 0.0, 600.0)
    lines = int(_float(query.get("lines"), 6, 1, 1000))
    values = {
        "outcome": outcome,
        "url": ps_quote(url),
        "payload": _payload().rstrip("\n"),
        "lines": lines,
        "pause_ms": int(round(seconds * 1000 / lines)),
        "n": int(_float(query.get("n"), 200000, 0, 50_000_000)),
        "install": "false" if query.get("install", "1") == "0" else "true",
    }
    with open(os.path.join(simlib.LIB_DIR, "install.ps1"), encoding="utf-8") as f:
        return _fill(f.read(), values)


def _fill(text, values):
    # One pass: nothing filled in (the payload, the address) is searched for marks again.
    return re.sub(r"@([A-Z_]+)@", lambda m: str(values.get(m.group(1).lower(), m.group(0))), text)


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
