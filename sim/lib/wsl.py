"""Stand-in for wsl.exe, bound to one simulated environment.

Accepts exactly:  wsl -d Ubuntu -u root -- CMD [ARGS...]
and runs CMD inside the sandboxed distribution of MORROWDESK_SIM_DIR with a clean
login-like environment, the caller's standard streams and the command's exit code.
Anything else is refused the way wsl.exe refuses it: a message on standard output
and exit code 255 (wsl.exe's -1).

Every record in DIR/log/wsl.jsonl says in "as_desktop_user" whether the caller asked to
run it as the desktop's user, unelevated (MORROWDESK_AS_DESKTOP_USER=1, the mark the
program's POSIX launcher sets), and in "caller" who called: "install-script" for the
install script the PowerShell stand-in runs, "program" otherwise.
"""

import os
import subprocess
import sys
import time

import simlib

INSIDE_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/usr/games:/usr/local/games"
WSL_FAIL = 255


def as_desktop_user():
    return os.environ.get("MORROWDESK_AS_DESKTOP_USER") == "1"


def caller():
    return os.environ.get("MORROWDESK_SIM_CALLER", "program")


def refuse(msg, d=None, argv=None):
    sys.stdout.write(msg + "\n")
    sys.stdout.flush()
    if d is not None:
        try:
            simlib.append_jsonl(os.path.join(simlib.paths(d)["log"], "wsl.jsonl"),
                                {"time": simlib.now(), "event": "refused", "argv": argv, "error": msg,
                                 "as_desktop_user": as_desktop_user(), "caller": caller()})
        except OSError:
            pass
    return WSL_FAIL


def check_shape(argv):
    """Returns an error text, or None when the argument vector is the accepted one."""
    if len(argv) >= 2 and argv[0] in ("-d", "--distribution") and argv[1] != simlib.DISTRO_NAME:
        return ("There is no distribution with the supplied name.\n"
                "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND (this stand-in knows only %r, got %r)"
                % (simlib.DISTRO_NAME, argv[1]))
    if len(argv) >= 4 and argv[:3] == ["-d", simlib.DISTRO_NAME, "-u"] and argv[3] != "root":
        return "User not found. (this stand-in runs commands only as 'root', got %r)" % argv[3]
    if argv[:5] != ["-d", simlib.DISTRO_NAME, "-u", "root", "--"]:
        return ("Invalid command line argument: %s\n"
                "This stand-in accepts only: wsl -d Ubuntu -u root -- CMD [ARGS...]" % " ".join(argv))
    if len(argv) < 6:
        return "Invalid command line: no command after '--' (this stand-in does not open interactive shells)"
    return None


def main():
    argv = sys.argv[1:]
    try:
        d = simlib.sim_dir_from_env()
    except simlib.SimError as e:
        return refuse("wsl: %s" % e)
    p = simlib.paths(d)
    err = check_shape(argv)
    if err:
        return refuse(err, d, argv)
    settings = simlib.load_settings(d)
    if settings.get("distro-missing") == "1":
        return refuse("There is no distribution with the supplied name.\n"
                      "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND", d, argv)
    holder = simlib.read_json(p["holder"])
    if not holder or not simlib.proc_alive(holder["init_pid"], holder["init_start"]):
        return refuse("The Windows Subsystem for Linux instance has terminated. "
                      "(the simulated distribution of %s is not running; run simctl up)" % d, d, argv)

    cmd = [
        "nsenter", "-t", str(holder["init_pid"]), "-m", "-p", "--wd=/root", "--",
        "/usr/bin/env", "-i",
        "HOME=/root", "USER=root", "LOGNAME=root", "SHELL=/bin/bash",
        "PATH=" + INSIDE_PATH, "LANG=C.UTF-8", "HOSTTYPE=x86_64",
        "WSL_DISTRO_NAME=" + simlib.DISTRO_NAME, "NAME=MORROWDESK-SIM",
    ] + argv[5:]
    log = os.path.join(p["log"], "wsl.jsonl")
    t0 = time.monotonic()
    try:
        simlib.append_jsonl(log, {"time": simlib.now(), "event": "start", "pid": os.getpid(), "argv": argv,
                                  "as_desktop_user": as_desktop_user(), "caller": caller()})
    except OSError:
        pass
    try:
        proc = subprocess.Popen(cmd)
    except OSError as e:
        return refuse("wsl: cannot enter the simulated distribution: %s" % e, d, argv)
    while True:
        try:
            rc = proc.wait()
            break
        except KeyboardInterrupt:
            continue
    if rc < 0:
        rc = 128 - rc
    try:
        simlib.append_jsonl(log, {"time": simlib.now(), "event": "end", "pid": os.getpid(), "exit": rc,
                                  "ms": int((time.monotonic() - t0) * 1000)})
    except OSError:
        pass
    return rc


if __name__ == "__main__":
    sys.exit(main())
