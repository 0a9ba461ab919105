"""Stand-in for Windows PowerShell (powershell.exe), bound to one simulated environment.

It understands exactly the two command forms the Morrowdesk installer uses and
refuses everything else (message on standard error, exit code 1):

1. Install:  -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command TEXT
   TEXT = PREFIX + Q(url) + "'))) " + [" -BrandName '" + Q(b) + "'"] + [" -CommandName '" + Q(c) + "'"]
          + " ; exit $LASTEXITCODE"
   where Q doubles apostrophes. The script at url is downloaded and run with bash;
   brand and command name are handed over as real arguments (-BrandName VALUE
   -CommandName VALUE), never through a shell string. Standard input of the script
   is the null device (the real command replaces Read-Host by an empty answer).
   The exit code is the script's.

2. Elevation relaunch:  -NoProfile -NonInteractive -WindowStyle Hidden -ExecutionPolicy Bypass -Command
   "Start-Sleep -Milliseconds 700; Start-Process -FilePath '<path>' -Verb RunAs[ -ArgumentList @('a', 'b')]"
   Parsed and recorded; the program is started only with the setting elevate-run = 1.

Every invocation is appended to DIR/log/powershell.jsonl.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import simlib

INSTALL_PREFIX = (
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; "
    "$OutputEncoding = [System.Text.Encoding]::UTF8; "
    "[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12; "
    "function global:Read-Host { param([string]$Prompt) return '' }; "
    "& ([scriptblock]::Create((irm '"
)
assert len(INSTALL_PREFIX) == 282
INSTALL_SUFFIX = " ; exit $LASTEXITCODE"
INSTALL_ARGV = ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"]
ELEVATE_ARGV = ["-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-ExecutionPolicy", "Bypass", "-Command"]
ELEVATE_PREFIX = "Start-Sleep -Milliseconds 700; Start-Process -FilePath '"


SINGLE_QUOTES = "'\u2018\u2019\u201a\u201b"


class Refused(Exception):
    pass


def read_literal(text, i):
    """Reads a single-quoted literal whose opening quote is just before index i.

    Returns (value, index after the closing quote). As in PowerShell, the apostrophe and the
    typographic single quotes U+2018 to U+201B all end the literal, and two of them in a row
    stand for the second one.
    """
    out = []
    n = len(text)
    while i < n:
        ch = text[i]
        if ch in SINGLE_QUOTES:
            if i + 1 < n and text[i + 1] in SINGLE_QUOTES:
                out.append(text[i + 1])
                i += 2
                continue
            return "".join(out), i + 1
        out.append(ch)
        i += 1
    raise Refused("unterminated single-quoted string")


def parse_install(text):
    """Returns (url, brand or None, command or None) or raises Refused."""
    if not text.startswith(INSTALL_PREFIX):
        k = 0
        while k < min(len(text), len(INSTALL_PREFIX)) and text[k] == INSTALL_PREFIX[k]:
            k += 1
        raise Refused("command text does not start with the installer's fixed 282-character prefix "
                      "(first difference at character %d)" % k)
    if not text.endswith(INSTALL_SUFFIX):
        raise Refused("command text does not end with %r" % INSTALL_SUFFIX)
    url, i = read_literal(text, len(INSTALL_PREFIX))
    if not text.startswith("))) ", i):
        raise Refused("expected \"))) \" after the script address at character %d" % i)
    i += 4
    brand = command = None
    for name in ("BrandName", "CommandName"):
        head = " -%s '" % name
        if text.startswith(head, i):
            value, i = read_literal(text, i + len(head))
            if name == "BrandName":
                brand = value
            else:
                command = value
    if text[i:] != INSTALL_SUFFIX:
        raise Refused("unexpected text at character %d: %r" % (i, text[i:i + 40]))
    if not url:
        raise Refused("empty script address")
    return url, brand, command


def parse_elevate(text):
    """Returns (file path, argument list) or raises Refused."""
    if not text.startswith(ELEVATE_PREFIX):
        raise Refused("elevation command text does not start with %r" % ELEVATE_PREFIX)
    path, i = read_literal(text, len(ELEVATE_PREFIX))
    if not text.startswith(" -Verb RunAs", i):
        raise Refused("expected \" -Verb RunAs\" after the file path")
    i += len(" -Verb RunAs")
    args = []
    if i == len(text):
        return path, args
    if not text.startswith(" -ArgumentList @(", i):
        raise Refused("unexpected text after -Verb RunAs: %r" % text[i:i + 40])
    i += len(" -ArgumentList @(")
    while True:
        if not text.startswith("'", i):
            raise Refused("expected a single-quoted argument at character %d" % i)
        value, i = read_literal(text, i + 1)
        args.append(value)
        if text.startswith(", ", i):
            i += 2
            continue
        if text[i:] == ")":
            return path, args
        raise Refused("unexpected text in -ArgumentList at character %d: %r" % (i, text[i:i + 40]))


def download(url):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(urllib.request.Request(url, headers={"User-Agent": "WindowsPowerShell/5.1 (Morrowdesk sim)"}),
                     timeout=60) as r:
        return r.read()


def run_install(d, url, brand, command):
    settings = simlib.load_settings(d)
    try:
        body = download(url)
    except urllib.error.HTTPError as e:
        sys.stderr.write("irm : The remote server returned an error: (%d) %s.\n" % (e.code, e.reason))
        return int(settings.get("ps-download-fail-exit", "1"))
    except Exception as e:  # URLError, timeouts, bad addresses
        sys.stderr.write("irm : Unable to connect to the remote server (%s).\n" % e)
        return int(settings.get("ps-download-fail-exit", "1"))

    args = []
    if brand is not None:
        args += ["-BrandName", brand]
    if command is not None:
        args += ["-CommandName", command]
    fd, script = tempfile.mkstemp(prefix="install-", suffix=".ps1", dir=simlib.paths(d)["run"])
    with os.fdopen(fd, "wb") as f:
        f.write(body)
    env = dict(os.environ)
    env["MORROWDESK_SIM_DIR"] = d
    # The script's own wsl calls are the script's, not the program's: wsl.py records who called.
    env["MORROWDESK_SIM_CALLER"] = "install-script"
    # This process and the script form one process group, registered before the
    # script starts, so that `simctl down` can always end both.
    try:
        os.setpgid(0, 0)
    except OSError:
        pass
    reg = simlib.register_proc(d, os.getpid(), "powershell")
    try:
        sys.stdout.flush()
        sys.stderr.flush()
        proc = subprocess.Popen(["/bin/bash", script] + args, stdin=subprocess.DEVNULL, env=env)

        def forward(sig, _frame):
            try:
                proc.send_signal(sig)
            except OSError:
                pass
        for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(s, forward)
        rc = proc.wait()
    finally:
        simlib.unregister_proc(reg)
        try:
            os.unlink(script)
        except OSError:
            pass
    return rc if rc >= 0 else 128 - rc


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
            url, brand, command = parse_install(argv[5])
            rec.update(kind="install", url=url, brand=brand, command=command)
            simlib.append_jsonl(log, rec)
            return run_install(d, url, brand, command)
        if len(argv) == 8 and argv[:7] == ELEVATE_ARGV:
            path, args = parse_elevate(argv[7])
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
