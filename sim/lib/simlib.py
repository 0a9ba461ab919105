"""Shared helpers of the Morrowdesk simulated environment.

Every tool of the sandbox (simctl, the fake Windows programs, the HTTP server)
finds its sandbox directory through MORROWDESK_SIM_DIR or an explicit --dir.
The directory layout is described in sim/README.md.
"""

import fcntl
import json
import os
import re
import shutil
import tempfile
import time

SIM_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIB_DIR = os.path.join(SIM_ROOT, "lib")
PAYLOAD_DIR = os.path.join(SIM_ROOT, "payload")
PYTHON = "/usr/bin/python3"

MARKER = ".morrowdesk-sim"
DISTRO_NAME = "Ubuntu"
# Inside the sandbox the whole sandbox directory is visible at this path.
INSIDE_SIM_DIR = "/srv"

# Path prefixes of the local HTTP server, one per product service.
SERVICES = {
    "global": "/global",
    "raw": "/raw",
    "mirror-a": "/mirror-a",
    "mirror-b": "/mirror-b",
    "website": "/website",
    "telemetry": "/telemetry",
}
MANIFEST_PATH = "/morrowdesk-installer/latest.json"
UNINSTALL_PATH = "/kestro-ai/morrowdesk/main/scripts/uninstall.sh"
TELEMETRY_PATH = "/api/v1/telemetry/install_event"
ALL_SERVICES = ["root", "manifest"] + list(SERVICES)

TOOLS = ("wsl", "powershell", "explorer", "shutdown")

DEFAULT_SETTINGS = {
    "server-mode": "normal",
    "manifest-version": "0.3.12",
    "manifest-mode": "ok",
    "manifest-download-url": "",
    "manifest-huge-bytes": "16777216",
    "uninstall-outcome": "success",
    "elevate-run": "0",
    "distro-missing": "0",
    "wsl-missing": "0",
    "powershell-missing": "0",
    "explorer-missing": "0",
    "shutdown-missing": "0",
}


class SimError(Exception):
    """A problem to report to the user as one clear line."""


def sim_dir_from_env():
    d = os.environ.get("MORROWDESK_SIM_DIR", "")
    if not d:
        raise SimError("MORROWDESK_SIM_DIR is not set; this tool belongs to a simulated environment made by simctl up")
    return d


def paths(d):
    d = os.path.abspath(d)
    p = {
        "dir": d,
        "marker": os.path.join(d, MARKER),
        "bin": os.path.join(d, "bin"),
        "state": os.path.join(d, "state"),
        "settings": os.path.join(d, "state", "settings.json"),
        "run": os.path.join(d, "run"),
        "procs": os.path.join(d, "run", "procs"),
        "holder": os.path.join(d, "run", "holder.json"),
        "httpd": os.path.join(d, "run", "httpd.json"),
        "ready": os.path.join(d, "run", "distro.ready"),
        "log": os.path.join(d, "log"),
        "registry": os.path.join(d, "registry"),
        "win": os.path.join(d, "win"),
        "distro": os.path.join(d, "distro"),
        "distro_root": os.path.join(d, "distro", "root"),
        "distro_tmp": os.path.join(d, "distro", "tmp"),
        "distro_bin": os.path.join(d, "distro", "usr-local-bin"),
        "env_json": os.path.join(d, "env.json"),
        "env_sh": os.path.join(d, "env.sh"),
    }
    return p


def write_atomic(path, data, mode=0o644):
    if isinstance(data, str):
        data = data.encode("utf-8")
    d = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(prefix=".tmp-", dir=d)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def read_json(path, default=None):
    try:
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError):
        return default


def append_jsonl(path, obj):
    """Append one JSON line; safe against concurrent writers of other processes."""
    line = (json.dumps(obj, ensure_ascii=False) + "\n").encode("utf-8", "surrogateescape")
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        os.write(fd, line)
    finally:
        os.close(fd)


def load_settings(d):
    s = dict(DEFAULT_SETTINGS)
    s.update(read_json(paths(d)["settings"], {}) or {})
    return s


# ---------------------------------------------------------------- settings

_CODE = re.compile(r"^[1-5][0-9][0-9]$")


def _bool(v):
    if v not in ("0", "1"):
        raise SimError("expected 0 or 1, got %r" % v)
    return v


def _server_mode(v):
    if v in ("normal", "ignore-term", "never-listen"):
        return v
    m = re.fullmatch(r"exit:(-?[0-9]{1,3})", v)
    if m and -255 <= int(m.group(1)) <= 255:
        return v
    m = re.fullmatch(r"slow:([0-9]+(\.[0-9]+)?)", v)
    if m and float(m.group(1)) <= 3600:
        return v
    raise SimError("server mode must be normal, ignore-term, never-listen, exit:N or slow:SECONDS, got %r" % v)


def _service_mode(v):
    if v in ("ok", "hang", "close", "redirect-loop") or _CODE.match(v):
        return v
    raise SimError("service mode must be ok, hang, close, redirect-loop or a status code 100-599, got %r" % v)


def _head_mode(v):
    if v in ("ok", "hang", "close") or _CODE.match(v):
        return v
    raise SimError("HEAD answer must be ok, hang, close or a status code 100-599, got %r" % v)


MANIFEST_MODES = ("ok", "html", "huge", "wrong-type", "missing-version", "no-platform",
                  "platform-object", "not-json", "500", "hang")


def _manifest_mode(v):
    if v in MANIFEST_MODES:
        return v
    raise SimError("manifest mode must be one of %s, got %r" % (", ".join(MANIFEST_MODES), v))


def _script_outcome(v):
    if v in ("success", "fail", "slow", "noisy") or re.fullmatch(r"exit-[0-9]{1,3}", v) and int(v[5:]) <= 255:
        return v
    raise SimError("uninstall outcome must be success, fail, slow, noisy or exit-N (0-255), got %r" % v)


def _nonneg_int(v):
    if re.fullmatch(r"[0-9]{1,10}", v):
        return v
    raise SimError("expected a non-negative whole number, got %r" % v)


def _any_text(v):
    return v


SETTING_VALIDATORS = {
    "server-mode": _server_mode,
    "manifest-version": _any_text,
    "manifest-mode": _manifest_mode,
    "manifest-download-url": _any_text,
    "manifest-huge-bytes": _nonneg_int,
    "uninstall-outcome": _script_outcome,
    "elevate-run": _bool,
    "distro-missing": _bool,
}
for _t in TOOLS:
    SETTING_VALIDATORS[_t + "-missing"] = _bool
for _s in ALL_SERVICES:
    SETTING_VALIDATORS["mode." + _s] = _service_mode
    SETTING_VALIDATORS["head." + _s] = _head_mode


def validate_setting(key, value):
    if key not in SETTING_VALIDATORS:
        raise SimError("unknown setting %r (see sim/README.md for the list)" % key)
    return SETTING_VALIDATORS[key](value)


def update_settings(d, changes):
    p = paths(d)
    lock = os.open(os.path.join(p["state"], ".lock"), os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        cur = read_json(p["settings"], {}) or {}
        cur.update(changes)
        write_atomic(p["settings"], json.dumps(cur, indent=1, sort_keys=True) + "\n")
    finally:
        os.close(lock)


# ---------------------------------------------------------------- processes

def proc_start_time(pid):
    """Start time of a process in clock ticks, or None when it does not exist."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read().decode("ascii", "replace")
    except OSError:
        return None
    rest = data[data.rfind(")") + 2:].split()
    # rest[0] is field 3 (state); start time is field 22.
    if rest and rest[0] == "Z":
        return None
    try:
        return int(rest[19])
    except (IndexError, ValueError):
        return None


def proc_alive(pid, start):
    return pid > 0 and proc_start_time(pid) == start


def register_proc(d, pid, kind):
    """Remember a process that `simctl down` must end (its whole process group)."""
    start = proc_start_time(pid)
    if start is None:
        return None
    path = os.path.join(paths(d)["procs"], "%d-%d.json" % (pid, start))
    try:
        write_atomic(path, json.dumps({"pid": pid, "start": start, "kind": kind}))
    except OSError:
        return None
    return path


def unregister_proc(path):
    if path:
        try:
            os.unlink(path)
        except OSError:
            pass


def find_pwsh():
    """PowerShell (pwsh) on PATH, else in ~/.dotnet/tools (scripts/install-deps.sh puts it there), else None."""
    found = shutil.which("pwsh")
    if found:
        return os.path.abspath(found)
    tool = os.path.join(os.path.expanduser("~"), ".dotnet", "tools", "pwsh")
    return tool if os.access(tool, os.X_OK) else None


def now():
    return round(time.time(), 3)
