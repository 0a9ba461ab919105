"""Helpers shared by the self-tests of the simulated environment."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

SIM = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIMCTL = os.path.join(SIM, "simctl")
sys.path.insert(0, os.path.join(SIM, "lib"))
import simlib  # noqa: E402

INSTALL_PREFIX = (
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; "
    "$OutputEncoding = [System.Text.Encoding]::UTF8; "
    "[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12; "
    "[Net.WebRequest]::DefaultWebProxy.Credentials = [Net.CredentialCache]::DefaultNetworkCredentials; "
    "function global:Read-Host { param([string]$Prompt) return '' }; "
    "& ([scriptblock]::Create((irm '"
)
INSTALL_ARGV = ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"]
ELEVATE_ARGV = ["-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-ExecutionPolicy", "Bypass", "-Command"]

INSTALLED_CHECK = "[ -f ~/.bashrc ] && . ~/.bashrc\ncommand -v morrowdesk > /dev/null 2>&1\n"
SERVER_PROBE = "ls -1 /tmp/kestro-master-*.pid 2>/dev/null | head -1 | xargs -r basename"
SERVER_LAUNCH = "export KESTRO_LAUNCHED_BY=installer\ncd ~\nexec morrowdesk server"
STOP_AS_SHIPPED = "pkill -f 'morrowdesk server' ; pkill -f 'kestro server'"
STOP_MENDED = "pkill -f 'morrowdesk [s]erver' ; pkill -f 'kestro [s]erver'"


def q(text):
    """PowerShell's single-quoted form: each of its five single quotes doubled, as the program does."""
    return "".join(ch + ch if ch in "'\u2018\u2019\u201a\u201b" else ch for ch in text)


def install_text(url, brand=None, command=None):
    """The installer's PowerShell command text for one install run."""
    params = ""
    if brand is not None:
        params += " -BrandName '" + q(brand) + "'"
    if command is not None:
        params += " -CommandName '" + q(command) + "'"
    return INSTALL_PREFIX + q(url) + "'))) " + params + " ; exit $LASTEXITCODE"


def elevate_text(path, args):
    arg_list = ""
    if args:
        arg_list = " -ArgumentList @(" + ", ".join("'" + q(a) + "'" for a in args) + ")"
    return "Start-Sleep -Milliseconds 700; Start-Process -FilePath '" + q(path) + "' -Verb RunAs" + arg_list


def wait_until(pred, timeout=10.0, what="condition"):
    """Polls pred until it returns a true value; fails after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() > end:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(0.02)


def simctl(*args, check=True):
    r = subprocess.run([SIMCTL] + list(args), capture_output=True, text=True, timeout=60)
    if check and r.returncode != 0:
        raise AssertionError("simctl %s failed (%d): %s" % (" ".join(args), r.returncode, r.stderr))
    return r


def read_jsonl(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def pid_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Sandbox:
    """One simulated environment in a temporary directory."""

    def __init__(self, *up_args):
        self.tmp = tempfile.mkdtemp(prefix="mdsim-test-")
        self.dir = os.path.join(self.tmp, "sim")
        r = simctl("up", "--dir", self.dir, *up_args)
        self.info = json.loads(r.stdout)
        self.host = self.info["host"]
        self.env = dict(self.info["env"])
        self.base = "http://" + self.host
        self.procs = []

    # -- processes
    def popen(self, argv, **kw):
        kw.setdefault("env", self.env)
        p = subprocess.Popen(argv, **kw)
        self.procs.append(p)
        return p

    def run(self, argv, input=None, timeout=60, **kw):
        kw.setdefault("env", self.env)
        return subprocess.run(argv, input=input, capture_output=True, timeout=timeout, **kw)

    def wsl(self, *cmd, input=None, timeout=60):
        return self.run(["wsl", "-d", "Ubuntu", "-u", "root", "--"] + list(cmd), input=input, timeout=timeout)

    def powershell_install(self, url, brand=None, command=None, timeout=60):
        return self.run(["powershell"] + INSTALL_ARGV + [install_text(url, brand, command)], timeout=timeout)

    def install_url(self, outcome):
        return "%s/install/%s/install.ps1" % (self.base, outcome)

    def installed(self):
        return self.wsl("bash", "-lc", INSTALLED_CHECK).returncode == 0

    def pid_file(self):
        return self.wsl("bash", "-c", SERVER_PROBE).stdout.decode().strip()

    def launch_server(self):
        return self.popen(["wsl", "-d", "Ubuntu", "-u", "root", "--", "bash", "-lic", SERVER_LAUNCH],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def ps(self):
        return json.loads(simctl("ps", "--dir", self.dir).stdout)

    def set(self, key, value):
        simctl("set", "--dir", self.dir, key, value)

    def log(self, name):
        return read_jsonl(os.path.join(self.dir, "log", name + ".jsonl"))

    def http(self, method, path, body=None, headers=None, timeout=5):
        """Returns (status, headers, body bytes); raises on transport errors."""
        req = urllib.request.Request(self.base + path, data=body, method=method, headers=headers or {})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), NoRedirect())
        try:
            with opener.open(req, timeout=timeout) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def kill_inside(self):
        self.wsl("bash", "-c", "pkill -KILL -f '[m]orrowdesk' ; true")

    def down(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait(timeout=10)
        r = simctl("down", "--dir", self.dir, check=False)
        shutil.rmtree(self.tmp, ignore_errors=True)
        return r


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kw):
        return None


def require_pwsh():
    """Skips the test without a PowerShell to hand commands to, except under CI (CI=true)."""
    if simlib.find_pwsh():
        return
    if os.environ.get("CI") == "true":
        raise AssertionError("no pwsh on PATH or in ~/.dotnet/tools (scripts/install-deps.sh installs it)")
    raise unittest.SkipTest("no pwsh (scripts/install-deps.sh installs it where dotnet is)")


class SandboxTest(unittest.TestCase):
    """A test class with one sandbox for all its tests."""
    UP_ARGS = ()
    NEEDS_PWSH = False

    @classmethod
    def setUpClass(cls):
        if cls.NEEDS_PWSH:
            require_pwsh()
        cls.sb = Sandbox(*cls.UP_ARGS)

    @classmethod
    def tearDownClass(cls):
        r = cls.sb.down()
        if r.returncode != 0:
            raise AssertionError("simctl down failed: %s" % r.stderr)


def listening_addresses(pids):
    """Local addresses (ip, port) of every listening TCP socket held by the given processes."""
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir("/proc/%d/fd" % pid):
                try:
                    link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                except OSError:
                    continue
                if link.startswith("socket:["):
                    inodes.add(link[8:-1])
        except OSError:
            continue
    out = []
    for table, v6 in (("/proc/net/tcp", False), ("/proc/net/tcp6", True)):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            if cols[3] != "0A" or cols[9] not in inodes:  # 0A = LISTEN
                continue
            hexip, hexport = cols[1].split(":")
            if v6:
                ip = "v6:" + hexip
            else:
                ip = ".".join(str(int(hexip[i:i + 2], 16)) for i in (6, 4, 2, 0))
            out.append((ip, int(hexport, 16)))
    return out
