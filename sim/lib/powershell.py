"""Stand-in for Windows PowerShell (powershell.exe), bound to one simulated environment.

It hands the installer's commands to a real PowerShell (pwsh) and records each one. It
accepts the two argument vectors the Morrowdesk installer uses and refuses every other
(message on standard error, exit code 1, nothing run):

1. Install:  -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command TEXT
   pwsh runs with exactly these arguments, TEXT unchanged: it downloads the install script
   from the sim's HTTP server with irm and runs it with the brand and command names. Standard
   input is the null device (the command replaces Read-Host by an empty answer). The exit
   code is pwsh's; a pwsh ended by a signal gives 128 + the signal.

2. Elevation relaunch:  -NoProfile -NonInteractive -WindowStyle Hidden -ExecutionPolicy Bypass -Command TEXT
   pwsh cannot run Start-Process -Verb RunAs here, so TEXT is read by its parser
   (elevation.ps1) and recorded; the program is started only with the setting elevate-run = 1.

Every invocation is appended to DIR/log/powershell.jsonl once it is over. For an install run
the script itself says what it was given (url, brand, command) through the file named by
MORROWDESK_SIM_REPORT; they stay null when no script ran (a failed download).
pwsh is the one simctl up found (MORROWDESK_PWSH in the wrapper), else simlib.find_pwsh()'s.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import simlib

INSTALL_ARGV = ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"]
ELEVATE_ARGV = ["-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-ExecutionPolicy", "Bypass", "-Command"]


class Refused(Exception):
    pass


def find_pwsh():
    path = os.environ.get("MORROWDESK_PWSH") or simlib.find_pwsh()
    if not path or not os.access(path, os.X_OK):
        raise Refused("no pwsh to hand the command to (scripts/install-deps.sh installs it; "
                      "simctl up looks on PATH and in ~/.dotnet/tools)")
    return path


def pwsh_env(d):
    env = dict(os.environ)
    env.update({
        "MORROWDESK_SIM_DIR": d,
        "POWERSHELL_TELEMETRY_OPTOUT": "1",
        "POWERSHELL_UPDATECHECK": "Off",
        "DOTNET_CLI_TELEMETRY_OPTOUT": "1",
        "DOTNET_NOLOGO": "1",
        # Error records as plain text, as Windows PowerShell writes them to a pipe.
        "NO_COLOR": "1",
    })
    return env


def run_install(d, pwsh, argv, rec):
    env = pwsh_env(d)
    # The script's own wsl calls are the script's, not the program's: wsl.py records who called.
    env["MORROWDESK_SIM_CALLER"] = "install-script"
    fd, report = tempfile.mkstemp(prefix="install-", suffix=".json", dir=simlib.paths(d)["run"])
    os.close(fd)
    env["MORROWDESK_SIM_REPORT"] = report
    # This process and pwsh form one process group, registered before pwsh starts, so
    # that `simctl down` can always end both.
    try:
        os.setpgid(0, 0)
    except OSError:
        pass
    reg = simlib.register_proc(d, os.getpid(), "powershell")
    try:
        sys.stdout.flush()
        sys.stderr.flush()
        proc = subprocess.Popen([pwsh] + argv, stdin=subprocess.DEVNULL, env=env)

        def forward(sig, _frame):
            try:
                proc.send_signal(sig)
            except OSError:
                pass
        for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(s, forward)
        rc = proc.wait()
        given = simlib.read_json(report) or {}
        rec.update(url=given.get("url"), brand=given.get("brand"), command=given.get("command"))
        simlib.append_jsonl(os.path.join(simlib.paths(d)["log"], "powershell.jsonl"), rec)
    finally:
        simlib.unregister_proc(reg)
        try:
            os.unlink(report)
        except OSError:
            pass
    return rc if rc >= 0 else 128 - rc


def read_elevation(d, pwsh, text):
    """Returns (file path, argument list) as PowerShell's parser reads text, or raises Refused."""
    env = pwsh_env(d)
    env["MORROWDESK_ELEVATION_TEXT"] = text
    r = subprocess.run([pwsh, "-NoLogo", "-NoProfile", "-NonInteractive", "-File",
                        os.path.join(simlib.LIB_DIR, "elevation.ps1")],
                       stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=120)
    try:
        result = json.loads(r.stdout.decode("utf-8"))
    except ValueError:
        raise Refused("PowerShell could not read the elevation command (exit %d): %s"
                      % (r.returncode, r.stderr.decode("utf-8", "replace").strip()[:500])) from None
    if "error" in result:
        raise Refused("elevation command: %s" % result["error"])
    return result["file_path"], result["argument_list"]


def run_elevated(d, path, args):
    time.sleep(0.7)  # the relaunch command waits 700 ms before Start-Process
    out = os.path.join(simlib.paths(d)["log"], "elevated-%d.log" % os.getpid())
    with open(out, "ab") as f:
        proc = subprocess.Popen([path] + args, stdin=subprocess.DEVNULL, stdout=f, stderr=f,
                                start_new_session=True)
    simlib.register_proc(d, proc.pid, "elevated")
    return 0


def main():
    argv = sys.argv[1:]
    try:
        d = simlib.sim_dir_from_env()
    except simlib.SimError as e:
        sys.stderr.write("powershell: %s\n" % e)
        return 1
    log = os.path.join(simlib.paths(d)["log"], "powershell.jsonl")
    rec = {"time": simlib.now(), "argv": argv, "kind": None, "url": None, "brand": None, "command": None,
           # the program's mark of a start as the desktop's user; the install script never is one
           "as_desktop_user": os.environ.get("MORROWDESK_AS_DESKTOP_USER") == "1"}
    try:
        if len(argv) == 6 and argv[:5] == INSTALL_ARGV:
            rec["kind"] = "install"
            return run_install(d, find_pwsh(), argv, rec)
        if len(argv) == 8 and argv[:7] == ELEVATE_ARGV:
            path, args = read_elevation(d, find_pwsh(), argv[7])
            rec.update(kind="elevate", file_path=path, argument_list=args)
            simlib.append_jsonl(log, rec)
            if simlib.load_settings(d).get("elevate-run") == "1":
                return run_elevated(d, path, args)
            return 0
        raise Refused("unsupported argument vector; expected %s TEXT or %s TEXT"
                      % (" ".join(INSTALL_ARGV), " ".join(ELEVATE_ARGV)))
    except Refused as e:
        rec.update(kind="refused", error=str(e))
        simlib.append_jsonl(log, rec)
        sys.stderr.write("powershell (Morrowdesk sim): refused: %s\n" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
