#!/usr/bin/env python3
"""Whole installations by the Windows program under Wine, against the simulated environment:

    install_flows.py CASE EMULATOR PROGRAM SIM_BRIDGE PREFIX SIMCTL

CASE is one of: first-install, exit-codes, restart-and-resume, stop-and-start, uninstall.
EMULATOR runs Windows programs here (wine). PROGRAM is morrowdesk-installer.exe, SIM_BRIDGE the
stand-in that is installed as wsl.exe and powershell.exe in the Wine prefix PREFIX (made on
first use and kept between runs), and SIMCTL the simulated environment's control program.

The program finds wsl and powershell in the system folder, where the stand-ins hand every call
to the simulated environment: wsl to its distribution, powershell to a real PowerShell (pwsh)
that runs the install scripts; the registry is Wine's. Every wait is
bounded, and the case ends the sandbox, the program and the prefix's Wine server it started.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

FLOW_WAIT_S = 120
RUN_ONCE_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce"
COPY_PATH = r"C:\Program Files\Morrowdesk\morrowdesk-installer.exe"
INSTALL_KEY = r"HKCU\Software\Morrowdesk\Install"
SCRIPT_LINES = ["Morrowdesk installer (simulated)", "Checking WSL...", "Installing Morrowdesk into WSL (Ubuntu)...",
                "Morrowdesk installed.", "Installation complete."]


class Failed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failed(message)


def split_windows_command_line(line):
    """The words of a command line as a Windows program's C runtime splits them."""
    words, word, quoted, have_word, i = [], [], False, False, 0
    while i < len(line):
        c = line[i]
        if c == "\\":
            run = 0
            while i < len(line) and line[i] == "\\":
                run += 1
                i += 1
            if i < len(line) and line[i] == '"':
                word.append("\\" * (run // 2))
                if run % 2:
                    word.append('"')
                    i += 1
            else:
                word.append("\\" * run)
            have_word = True
            continue
        if c == '"':
            if quoted and i + 1 < len(line) and line[i + 1] == '"':
                word.append('"')
                i += 1
            else:
                quoted = not quoted
            have_word = True
        elif c in " \t" and not quoted:
            if have_word:
                words.append("".join(word))
            word, have_word = [], False
        else:
            word.append(c)
            have_word = True
        i += 1
    if have_word:
        words.append("".join(word))
    return words


class Wine:
    """A Wine prefix of these tests' own, with the stand-ins in its system folder."""

    def __init__(self, emulator, prefix, bridge):
        self.emulator = emulator
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=os.path.abspath(prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;wsl.exe,powershell.exe=n")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        system = os.path.join(prefix, "drive_c", "windows", "system32")
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run([emulator, "wineboot", "-i"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        # Wine's background processes keep the output of the command that started them open,
        # so the server and those processes start here, with nothing of ours to hold.
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], env=self.env, timeout=60, **quiet)  # already running: fine
        subprocess.run([emulator, "cmd", "/c", "exit"], env=self.env, timeout=300, **quiet)
        # "Automatically detect settings" is on in a new prefix: direct connections instead,
        # so no request looks for a proxy script on the network.
        self.reg("add", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections", "/v",
                 "DefaultConnectionSettings", "/t", "REG_BINARY", "/d", "46000000" "00000000" "01000000" + "00" * 12,
                 "/f")
        os.makedirs(os.path.join(system, "WindowsPowerShell", "v1.0"), exist_ok=True)
        shutil.copyfile(bridge, os.path.join(system, "wsl.exe"))
        shutil.copyfile(bridge, os.path.join(system, "WindowsPowerShell", "v1.0", "powershell.exe"))
        self.stand_in_folders = [system, os.path.join(system, "WindowsPowerShell", "v1.0")]
        # The elevated program gives its children a clean environment, without the
        # WINEDLLOVERRIDES above: the stand-ins' load order is kept in Wine's registry too.
        for name in ("wsl.exe", "powershell.exe"):
            self.reg("add", r"HKCU\Software\Wine\DllOverrides", "/v", name, "/t", "REG_SZ", "/d", "native", "/f")
        # What an earlier run left: no install state, no resume entry.
        self.reg("delete", r"HKCU\Software\Morrowdesk", "/f")
        self.reg("delete", RUN_ONCE_KEY, "/v", "KestroInstall", "/f")

    def point_stand_ins(self, sim_dir):
        """Names the simulated environment to the stand-ins in a file beside them, as the
        variable the program is given does not reach its children."""
        for folder in self.stand_in_folders:
            with open(os.path.join(folder, "morrowdesk-sim-dir"), "w", encoding="utf-8") as f:
                f.write(sim_dir + "\n")

    def reg(self, *args):
        return subprocess.run([self.emulator, "reg", *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)

    def value(self, key, name):
        """A string value of Wine's registry, or None when it is missing."""
        done = self.reg("query", key, "/v", name)
        if done.returncode != 0:
            return None
        for line in done.stdout.decode("utf-8", "replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0].lower() == name.lower() and parts[1].startswith("REG_"):
                return parts[2] if len(parts) == 3 else ""
        return None

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)


class Sim:
    def __init__(self, simctl, installed=False):
        self.simctl = simctl
        self.dir = tempfile.mkdtemp(prefix="md-wine-flow-")
        args = [simctl, "up", "--dir", self.dir] + (["--installed"] if installed else [])
        done = subprocess.run(args, capture_output=True, timeout=120)
        if done.returncode != 0:
            raise Failed("simctl up: " + done.stderr.decode("utf-8", "replace"))
        info = json.loads(done.stdout)
        self.host = info["host"]
        # The program's addresses point at the sandbox; the rest of its environment is Wine's.
        self.env = {k: v for k, v in info["env"].items()
                    if k.startswith("MORROWDESK_") and k != "MORROWDESK_REGISTRY_DIR"}

    def script_url(self, outcome):
        return f"http://{self.host}/install/{outcome}/install.ps1"

    def records(self, name):
        try:
            with open(os.path.join(self.dir, "log", name), encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def pid_ports(self):
        tmp = os.path.join(self.dir, "distro", "tmp")
        return [int(n[len("kestro-master-"):-len(".pid")]) for n in os.listdir(tmp)
                if n.startswith("kestro-master-") and n.endswith(".pid")]

    def down(self):
        subprocess.run([self.simctl, "down", "--dir", self.dir], timeout=120)
        shutil.rmtree(self.dir, ignore_errors=True)


class Program:
    """The program in headless mode: its protocol lines as they come, commands sent to it."""

    def __init__(self, wine, sim, program, args):
        env = dict(wine.env)
        env.update(sim.env)
        wine.point_stand_ins(env.get("MORROWDESK_SIM_DIR", sim.dir))
        self.process = subprocess.Popen([wine.emulator, program, "--headless", *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.lines = []
        self.arrived = threading.Condition()
        self.errors = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.errors.extend(self.process.stderr), daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            try:
                line = json.loads(raw)
            except json.JSONDecodeError:
                line = {"type": "not-json", "text": raw.decode("utf-8", "replace")}
            with self.arrived:
                self.lines.append(line)
                self.arrived.notify_all()
        with self.arrived:
            self.lines.append({"type": "end-of-output"})
            self.arrived.notify_all()

    def transcript(self):
        text = "\n".join(json.dumps(line) for line in self.lines if line.get("type") != "tray")
        return text + "\n--- stderr ---\n" + b"".join(self.errors).decode("utf-8", "replace")

    def wait_for(self, predicate, start=0, timeout=FLOW_WAIT_S):
        deadline = time.monotonic() + timeout
        with self.arrived:
            while True:
                for index in range(start, len(self.lines)):
                    if predicate(self.lines[index]):
                        return index
                left = deadline - time.monotonic()
                if left <= 0 or (self.lines and self.lines[-1].get("type") == "end-of-output"):
                    raise Failed("waited in vain\n" + self.transcript())
                self.arrived.wait(left)

    def invoke(self, ident, cmd, args=None):
        message = {"type": "invoke", "id": ident, "cmd": cmd, "args": args or {}}
        self.process.stdin.write((json.dumps(message) + "\n").encode())
        self.process.stdin.flush()
        index = self.wait_for(lambda line: line.get("type") == "result" and line.get("id") == ident)
        return self.lines[index]

    def quit(self):
        """Closes the input (the user quits) and expects the orderly exit."""
        self.process.stdin.close()
        try:
            code = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failed("the program did not end after its input closed\n" + self.transcript()) from None
        self.wait_for(lambda line: line.get("type") == "end-of-output")
        expect(code == 0 or code == -9, f"exit code {code}\n" + self.transcript())  # -9: Wine's teardown
        expect({"type": "exit", "code": 0} in self.lines, "no exit 0 line\n" + self.transcript())

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)


def event(name, payload=None):
    return lambda line: line.get("type") == "event" and line.get("name") == name and (
        payload is None or line.get("payload") == payload)


def events(program, start, end):
    return [(line["name"], line.get("payload")) for line in program.lines[start:end + 1] if line.get("type") == "event"]


def log_lines(program, start, end):
    return [payload for name, payload in events(program, start, end) if name == "install-log"]


def in_order(wanted, found):
    """Whether `wanted` occurs in `found` in this order (other items may come between)."""
    it = iter(found)
    return all(any(item == w for item in it) for w in wanted)


def connects(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def eventually(check, timeout=30):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)  # the sandbox's processes end on their own: look again shortly
    return True


def expect_server_listening(sim):
    ports = sim.pid_ports()
    expect(len(ports) == 1, f"pid files for ports {ports}")
    expect(connects(ports[0]), f"nothing listens on 127.0.0.1:{ports[0]}")
    return ports[0]


def expect_server_gone(sim, port):
    expect(eventually(lambda: not sim.pid_ports()), f"pid files left: {sim.pid_ports()}")
    expect(eventually(lambda: not connects(port)), f"the server on port {port} still answers")


def expect_installed_and_running(program, sim, done, script_lines):
    found = events(program, 0, done)
    expect(in_order([("install-step", {"step": 1, "total": 2, "label": "Running installer"}),
                     ("install-log", "==> Running install.ps1..."),
                     *[("install-log", line) for line in script_lines],
                     ("install-step", {"step": 2, "total": 2, "label": "Done"}),
                     ("install-step", {"step": 6, "total": 6, "label": "Starting server"}),
                     ("install-success", True), ("server-status", True)], found),
           "the installation's events\n" + program.transcript())
    expect_server_listening(sim)


def case_first_install(wine, sim_factory, exe):
    sim = sim_factory()
    url = sim.script_url("success")
    program = Program(wine, sim, exe, ["--start-install", "--brand-name=Acme", "--command-name=acme",
                                       "--script-url=" + url])
    try:
        done = program.wait_for(event("server-status"))
        expect_installed_and_running(program, sim, done, SCRIPT_LINES)
        runs = sim.records("powershell.jsonl")
        expect(len(runs) == 1 and runs[0]["url"] == url and runs[0]["brand"] == "Acme" and runs[0]["command"] == "acme",
               f"the script's runs: {runs}")
        expect(wine.value(RUN_ONCE_KEY, "KestroInstall") is None, "a resume entry after a successful installation")
        expect(wine.value(INSTALL_KEY, "InstallPhase") is None, "an install phase after a successful installation")
        # Wine has no unelevated desktop user: the test build starts wsl as it is and says so.
        expect(eventually(lambda: b"wsl starts with this program's rights, not as the desktop's user"
                          in b"".join(program.errors)), "no note of wsl started as it is\n" + program.transcript())
        port = sim.pid_ports()[0]
        program.quit()
        expect_server_gone(sim, port)
    finally:
        program.kill()
        sim.down()


FAILURES = [
    ("fail", ["Morrowdesk installer (simulated)", "Checking WSL..."], "error: the installation failed",
     "install.ps1 exited with code 1"),
    ("network", ["Morrowdesk installer (simulated)", "Downloading Ubuntu..."],
     "error: could not reach the download server", "NETWORK_ERROR"),
    ("disk", ["Morrowdesk installer (simulated)", "Checking free space on C:..."],
     "error: not enough free space on the system drive", "DISK_ERROR"),
    ("exit-255", ["Morrowdesk installer (simulated)", "Simulated install script ending with code 255"], None,
     "install.ps1 exited with code 255"),
]


def case_exit_codes(wine, sim_factory, exe):
    for outcome, output, error_line, error in FAILURES:
        sim = sim_factory()
        program = Program(wine, sim, exe, ["--start-install", "--script-url=" + sim.script_url(outcome)])
        try:
            done = program.wait_for(event("server-status"))
            found = events(program, 0, done)
            expect(in_order([("install-log", line) for line in output], found)
                   and (error_line is None or ("install-log", error_line) in found)
                   and found[-2:] == [("install-error", error), ("server-status", False)],
                   f"{outcome}: the events\n" + program.transcript())
            expect(not sim.pid_ports(), f"{outcome}: a server runs")
            expect(wine.value(RUN_ONCE_KEY, "KestroInstall") is None, f"{outcome}: a resume entry")
            program.quit()
        finally:
            program.kill()
            sim.down()
        print(f"exit code outcome {outcome}: {error}")


def case_restart_and_resume(wine, sim_factory, exe):
    sim = sim_factory()
    url = sim.script_url("restart")
    brand, command = "Acme Tools", "acme tools"
    program = Program(wine, sim, exe, ["--start-install", "--brand-name=" + brand, "--command-name=" + command,
                                       "--script-url=" + url])
    try:
        done = program.wait_for(event("server-status"))
        found = events(program, 0, done)
        expect(in_order([("install-log", "WSL has been enabled. Please restart Windows to continue."),
                         ("install-log", "==> Installation will resume automatically after restart.")], found)
               and [name for name, _ in found[-2:]] == ["install-reboot", "server-status"] and found[-1][1] is False,
               "the first run's events\n" + program.transcript())
        entry = wine.value(RUN_ONCE_KEY, "KestroInstall")
        expect(entry is not None, "no resume entry in Wine's registry")
        expect(wine.value(INSTALL_KEY, "InstallPhase") == "wsl-pending", "the install phase is not wsl-pending")
        expect(wine.value(INSTALL_KEY, "BrandName") == brand, "the brand name was not kept")
        expect(wine.value(INSTALL_KEY, "ScriptUrl") == url, "the script address was not kept")
        program.quit()
    finally:
        program.kill()

    # The entry Windows runs at the next logon: the program's copy under Program Files (the
    # downloaded file can be replaced by any unelevated program), with the resume flag and the
    # parameters.
    words = split_windows_command_line(entry)
    expect(words[0].lower() == COPY_PATH.lower(), f"the resume entry starts another program: {entry}")
    copy = os.path.join(wine.env["WINEPREFIX"], "drive_c", "Program Files", "Morrowdesk", "morrowdesk-installer.exe")
    with open(copy, "rb") as made, open(exe, "rb") as running:
        expect(made.read() == running.read(), "the copy under Program Files is not the program")
    expect(words[1:] == ["--resume-install", "--brand-name=" + brand, "--command-name=" + command,
                         "--script-url=" + url], f"the resume entry's arguments: {entry}")
    program = Program(wine, sim, exe, words[1:])
    try:
        done = program.wait_for(event("server-status"))
        expect(("install-log", "==> Resuming installation after restart...") in events(program, 0, done),
               "no resume line\n" + program.transcript())
        expect_installed_and_running(program, sim, done, ["Resuming installation after restart.",
                                                          "Installing Morrowdesk into WSL (Ubuntu)...",
                                                          "Morrowdesk installed.", "Installation complete."])
        runs = sim.records("powershell.jsonl")
        expect(len(runs) == 2 and all(r["brand"] == brand and r["command"] == command for r in runs),
               f"the script's runs: {runs}")
        expect(wine.value(RUN_ONCE_KEY, "KestroInstall") is None, "the resume entry is left after success")
        expect(wine.value(INSTALL_KEY, "InstallPhase") is None, "the install phase is left after success")
        expect(wine.value(INSTALL_KEY, "BrandName") is None, "the brand name is left after success")
        expect(wine.value(INSTALL_KEY, "ScriptUrl") == url, "the script address was not kept")
        program.quit()
    finally:
        program.kill()
        sim.down()


def running_program(wine, sim, exe):
    program = Program(wine, sim, exe, [])
    last = program.wait_for(event("server-status"))
    expect(program.lines[last]["payload"] is True, "the server did not come up\n" + program.transcript())
    return program, last


def case_stop_and_start(wine, sim_factory, exe):
    sim = sim_factory(installed=True)
    program = None
    try:
        program, last = running_program(wine, sim, exe)
        port = expect_server_listening(sim)
        for ident, (cmd, running) in enumerate([("stop_server", False), ("start_server", True),
                                                ("stop_server", False)], start=1):
            answer = program.invoke(ident, cmd)
            expect(answer.get("value") is None, f"{cmd}: {answer}")
            last = program.wait_for(event("server-status"), last + 1)
            expect(program.lines[last]["payload"] is running, f"{cmd}: the status\n" + program.transcript())
            if running:
                port = expect_server_listening(sim)
            else:
                expect_server_gone(sim, port)
        program.quit()
    finally:
        if program:
            program.kill()
        sim.down()


def case_uninstall(wine, sim_factory, exe):
    sim = sim_factory(installed=True)
    program = None
    try:
        program, last = running_program(wine, sim, exe)
        port = expect_server_listening(sim)
        answer = program.invoke(1, "uninstall_morrowdesk", {"keepConfig": False})
        expect(answer.get("ok") is True, f"uninstall: {answer}")
        done = program.wait_for(event("uninstall-success"), last + 1)
        expect(in_order([("install-step", {"step": 1, "total": 3, "label": "Stopping server..."}),
                         ("install-step", {"step": 2, "total": 3, "label": "Running uninstaller..."}),
                         ("install-log", "Morrowdesk has been uninstalled."),
                         ("install-step", {"step": 3, "total": 3, "label": "Done"})], events(program, last + 1, done)),
               "the uninstallation's events\n" + program.transcript())
        expect_server_gone(sim, port)
        runs = sim.records("uninstall.jsonl")
        expect(len(runs) == 1 and runs[0]["answer"] == "y", f"the uninstall script's runs: {runs}")
        root = os.path.join(sim.dir, "distro", "root")
        expect(not os.path.exists(os.path.join(root, ".local", "bin", "morrowdesk")), "morrowdesk is still installed")
        program.quit()
    finally:
        if program:
            program.kill()
        sim.down()


CASES = {"first-install": case_first_install, "exit-codes": case_exit_codes,
         "restart-and-resume": case_restart_and_resume, "stop-and-start": case_stop_and_start,
         "uninstall": case_uninstall}


def main():
    if len(sys.argv) != 7 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    case, emulator, exe, bridge, prefix, simctl = sys.argv[1:]
    if os.geteuid() != 0:
        print("skipped: the simulated environment needs root")
        return 77
    # The simulated environment hands every install command to a real PowerShell.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(simctl)), "lib"))
    import simlib
    if not simlib.find_pwsh():
        if os.environ.get("CI") == "true":
            sys.stderr.write("FAILED: no pwsh on PATH or in ~/.dotnet/tools (scripts/install-deps.sh installs it)\n")
            return 1
        print("skipped: no pwsh for the simulated environment (scripts/install-deps.sh installs it where dotnet is)")
        return 77
    wine = Wine(emulator, prefix, bridge)
    try:
        CASES[case](wine, lambda installed=False: Sim(simctl, installed), os.path.abspath(exe))
    except Failed as e:
        sys.stderr.write(f"FAILED: {case}: {e}\n")
        return 1
    finally:
        wine.stop()
    print(f"passed: {case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
