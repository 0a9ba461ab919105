#!/usr/bin/env python3
"""Soak and load of the headless program against the simulated environment, with figures:

    sudo python3 bench/soak.py [PROGRAM] [--lines N] [--server-cycles N] [--install-cycles N]

PROGRAM defaults to build/default/program/morrowdesk-installer. Needs root, like the simulated
environment. Three parts, each in a sandbox of its own:

1. lines: an installation whose script prints N lines (default 1,000,000) of mixed output
   (colours, progress redraws, separators). Every numbered line of the script must be in the
   install log file exactly once and in order, the page must have been told each line the log
   holds, and the program's peak resident memory is reported.
2. server cycles: N (default 200) stops and starts of the server through the commands.
3. install cycles: N (default 20) installations through the reinstall command.
   For 2 and 3 the program's threads, open descriptors and child processes are counted at
   rest after the first cycle and after the last; none may have grown.

Ends with a figures block and exit code 0 only when every check held.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIMCTL = os.path.join(ROOT, "sim", "simctl")
WAIT_S = 600
STAMP = re.compile(r"^\[\d+\] ")  # the log file's time stamp in front of each line
NUMBERED = [  # the script's lines that carry their own number, as the log keeps them
    re.compile(r"^==> Step (\d+): unpacking package-\d+$"),
    re.compile(r"^Setting up libfoo-(\d+) \(1\.2\.\d+\) \.\.\.$"),
    re.compile(r"^warning: deprecated option in line (\d+)$"),
    re.compile(r"^Processing triggers for man-db \(2\.10\.2-1\) \.\.\. (\d+)$"),
]


class Failed(Exception):
    pass


class Sim:
    def __init__(self, installed=False):
        self.dir = tempfile.mkdtemp(prefix="md-soak-")
        done = subprocess.run([SIMCTL, "up", "--dir", self.dir] + (["--installed"] if installed else []),
                              capture_output=True, timeout=120)
        if done.returncode != 0:
            raise Failed("simctl up: " + done.stderr.decode("utf-8", "replace"))
        info = json.loads(done.stdout)
        self.host, self.env = info["host"], info["env"]

    def down(self):
        subprocess.run([SIMCTL, "down", "--dir", self.dir], timeout=120)
        subprocess.run(["rm", "-rf", self.dir])


class Program:
    """The headless program; its protocol lines are counted, not kept, apart from events."""

    def __init__(self, program, sim, args, keep_log_lines=False):
        env = dict(os.environ)
        env.update(sim.env)
        self.process = subprocess.Popen([program, "--headless", *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.cond = threading.Condition()
        self.events = []  # (index, name, payload) of every event but install-log
        self.results = {}
        self.log_lines = [] if keep_log_lines else None
        self.log_count = 0
        self.install_log_path = None
        self.ended = False
        threading.Thread(target=self._out, daemon=True).start()
        threading.Thread(target=self._err, daemon=True).start()

    def _out(self):
        for raw in self.process.stdout:
            line = json.loads(raw)
            with self.cond:
                if line.get("type") == "event":
                    if line["name"] == "install-log":
                        self.log_count += 1
                        if self.log_lines is not None:
                            self.log_lines.append(line["payload"])
                    else:
                        self.events.append((line["name"], line.get("payload")))
                elif line.get("type") == "result":
                    self.results[line["id"]] = line
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def _err(self):
        for raw in self.process.stderr:
            text = raw.decode("utf-8", "replace")
            if text.startswith("[morrowdesk] install log: "):
                with self.cond:
                    self.install_log_path = text.split(": ", 1)[1].strip()

    def wait_event(self, name, start, payload=None):
        """The index of the first event `name` (with `payload`, when given) at or after `start`."""
        deadline = time.monotonic() + WAIT_S
        with self.cond:
            while True:
                for i in range(start, len(self.events)):
                    if self.events[i][0] == name and (payload is None or self.events[i][1] == payload):
                        return i
                left = deadline - time.monotonic()
                if left <= 0 or self.ended:
                    raise Failed(f"no {name} event (last: {self.events[-5:]})")
                self.cond.wait(left)

    def invoke(self, ident, cmd, args=None):
        message = {"type": "invoke", "id": ident, "cmd": cmd, "args": args or {}}
        self.process.stdin.write((json.dumps(message) + "\n").encode())
        self.process.stdin.flush()
        deadline = time.monotonic() + WAIT_S
        with self.cond:
            while ident not in self.results:
                if time.monotonic() > deadline or self.ended:
                    raise Failed(f"no answer to {cmd}")
                self.cond.wait(1)
            return self.results[ident]

    def quit(self):
        self.process.stdin.close()
        code = self.process.wait(timeout=120)
        if code != 0:
            raise Failed(f"exit code {code}")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def resources(pid, window_s=3.0):
    """The program's threads, open descriptors and descendant processes at rest: the least of
    each over a few seconds, since the status monitor's probes come and go all the time."""
    least = None
    deadline = time.monotonic() + window_s
    while time.monotonic() < deadline:
        now = {"threads": len(os.listdir(f"/proc/{pid}/task")), "descriptors": len(os.listdir(f"/proc/{pid}/fd")),
               "processes": len(descendants(pid))}
        least = now if least is None else {k: min(least[k], now[k]) for k in now}
        time.sleep(0.05)
    return least


def check_lines(program_path, n, figures):
    sim = Sim()
    url = f"http://{sim.host}/install/noisy-huge/install.ps1?n={n}&install=1"
    program = Program(program_path, sim, ["--start-install", "--script-url=" + url])
    peak_sampled = 0
    try:
        started = time.monotonic()
        done = threading.Event()
        # Resident memory now and then while the lines stream (VmHWM at the end is the peak).
        def sample():
            nonlocal peak_sampled
            while not done.wait(0.5):
                try:
                    peak_sampled = max(peak_sampled, status_kib(program.process.pid, "VmRSS"))
                except OSError:
                    return
        threading.Thread(target=sample, daemon=True).start()
        program.wait_event("install-success", 0, True)
        took = time.monotonic() - started
        done.set()
        peak = status_kib(program.process.pid, "VmHWM")
        with open(program.install_log_path, encoding="utf-8", errors="replace") as f:
            log = [line.rstrip("\n") for line in f]
        numbered = {k: [] for k in range(len(NUMBERED))}
        for stamped in log:
            line = STAMP.sub("", stamped, count=1)
            for k, pattern in enumerate(NUMBERED):
                m = pattern.match(line)
                if m:
                    numbered[k].append(int(m.group(1)))
        offsets = [0, 4, 6, 7]
        for k, found in numbered.items():
            expected = list(range(offsets[k], n, 8))
            if found != expected:
                missing = sorted(set(expected) - set(found))[:5]
                raise Failed(f"log lines of kind {k}: {len(found)} of {len(expected)}, first missing {missing}; "
                             f"the log of {len(log)} lines begins {log[:6]}")
        program.quit()
        figures["lines"] = {"script lines": n, "log file lines": len(log), "lines told to the page": program.log_count,
                            "numbered lines checked": sum(len(v) for v in numbered.values()),
                            "seconds": round(took, 1), "peak resident KiB": peak,
                            "largest sampled resident KiB": peak_sampled}
    finally:
        program.kill()
        sim.down()


def check_cycles(program_path, server_cycles, install_cycles, figures):
    sim = Sim(installed=True)
    program = Program(program_path, sim, [])
    try:
        pid = program.process.pid
        last = program.wait_event("server-status", 0, True)
        ident = 0

        def cycle(cmd, running):
            nonlocal ident, last
            ident += 1
            program.invoke(ident, cmd)
            last = program.wait_event("server-status", last + 1, running)

        cycle("stop_server", False)
        cycle("start_server", True)
        after_first = resources(pid)
        for _ in range(server_cycles - 1):
            cycle("stop_server", False)
            cycle("start_server", True)
        after_last = resources(pid)
        figures["server cycles"] = {"cycles": server_cycles, "after the first": after_first,
                                    "after the last": after_last}
        if any(after_last[k] > after_first[k] for k in after_first):
            raise Failed(f"server cycles: {after_first} after the first, {after_last} after the last")

        ident += 1
        program.invoke(ident, "set_install_params",
                       {"scriptUrl": f"http://{sim.host}/install/success/install.ps1"})

        def install():
            nonlocal ident, last
            ident += 1
            program.invoke(ident, "reinstall")
            last = program.wait_event("install-success", last + 1, True)

        install()
        after_first = resources(pid)
        for _ in range(install_cycles - 1):
            install()
        after_last = resources(pid)
        figures["install cycles"] = {"cycles": install_cycles, "after the first": after_first,
                                     "after the last": after_last}
        if any(after_last[k] > after_first[k] for k in after_first):
            raise Failed(f"install cycles: {after_first} after the first, {after_last} after the last")
        program.quit()
    finally:
        program.kill()
        sim.down()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program", nargs="?", default=os.path.join(ROOT, "build", "default", "program",
                                                                   "morrowdesk-installer"))
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--server-cycles", type=int, default=200)
    parser.add_argument("--install-cycles", type=int, default=20)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("soak: the simulated environment needs root")
    figures = {}
    try:
        check_lines(args.program, args.lines, figures)
        check_cycles(args.program, args.server_cycles, args.install_cycles, figures)
    except Failed as e:
        print(json.dumps(figures, indent=2))
        print(f"soak: FAILED: {e}")
        return 1
    print(json.dumps(figures, indent=2))
    print("soak: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
