#!/usr/bin/env python3
"""Black-box checks of the Windows program, run under Wine by ctest:

    program_driver.py CASE EMULATOR PROGRAM [STAND_IN_RUNTIME DESKTOP_PROBE]

(STAND_IN_RUNTIME is - for a case that runs without it.)

CASE is one of: version, help, headless-empty-input, headless-unknown-command,
headless-invalid-line, desktop-without-display, desktop-page-bridge, desktop-open-address,
desktop-no-runtime, desktop-dpi.
EMULATOR is the program that runs Windows programs here (wine); the Wine server should already
run (see scripts/test.sh). Every wait is bounded; the process is killed when it overstays.

The desktop-* cases with a display need the stand-in WebView2 Runtime (STAND_IN_RUNTIME, the
library built in tests/webview2_fake) and the probe that works the window and the tray menu
(DESKTOP_PROBE) and start a display of their own (Xvfb); the program runs on a
Wine desktop of its own there. desktop-dpi runs in a Wine prefix of its own, made for the run
in a temporary folder with a Wine server of its own, so that its DPI setting reaches nothing else.
"""
import json
import os
import pathlib
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TIMEOUT_S = 120


def run(emulator, program, args, stdin=b"", display=True):
    env = dict(os.environ)
    if not display:
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
    # Nothing the run sends may leave the machine: the product's services point at a closed
    # loopback port, so their requests fail at once.
    for name in ("MORROWDESK_TELEMETRY_BASE", "MORROWDESK_UPDATE_MANIFEST_URL", "MORROWDESK_WEBSITE_BASE",
                 "MORROWDESK_GLOBAL_PROBE_URL", "MORROWDESK_RAW_CONTENT_BASE", "MORROWDESK_CN_MIRROR_A",
                 "MORROWDESK_CN_MIRROR_B"):
        env[name] = "http://127.0.0.1:9"
    env.setdefault("WINEDEBUG", "-all")
    process = subprocess.Popen([emulator, program, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    try:
        out, err = process.communicate(stdin, timeout=TIMEOUT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate(timeout=30)
        fail(f"{program} {' '.join(args)} did not end within {TIMEOUT_S} s", out, err)
    return process.returncode, out, err


def fail(message, out=b"", err=b""):
    sys.stderr.write(f"FAILED: {message}\n--- stdout ---\n{out.decode('utf-8', 'replace')}\n"
                     f"--- stderr ---\n{err.decode('utf-8', 'replace')}\n")
    sys.exit(1)


def expect(condition, message, out=b"", err=b""):
    if not condition:
        fail(message, out, err)


def protocol_lines(out, err):
    """Every line of standard output as a JSON object; LF alone ends each."""
    expect(b"\r" not in out, "a carriage return in the protocol output", out, err)
    expect(out.endswith(b"\n"), "the output does not end with a line end", out, err)
    lines = []
    for raw in out.split(b"\n")[:-1]:
        try:
            line = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            fail(f"not a JSON line: {raw!r} ({e})", out, err)
        expect(isinstance(line, dict) and isinstance(line.get("type"), str), f"not a protocol object: {raw!r}",
               out, err)
        lines.append(line)
    return lines


def check_run(lines, out, err):
    """One ready before anything answers, exit 0 as the very last line."""
    types = [line["type"] for line in lines]
    expect(types.count("ready") == 1, f"expected one ready line, got {types}", out, err)
    expect(types.count("exit") == 1 and lines[-1] == {"type": "exit", "code": 0},
           f"the last line is not exit 0: {lines[-1] if lines else None}", out, err)
    return types.index("ready")


def emulated(emulator):
    return os.path.basename(emulator).startswith("wine")


def headless(emulator, program, stdin):
    code, out, err = run(emulator, program, ["--headless"], stdin)
    lines = protocol_lines(out, err)
    ready = check_run(lines, out, err)
    # The program has written its last line (exit 0, checked above) and ends with code 0.
    # On a loaded machine Wine now and then ends the last threads of an exiting process with
    # SIGKILL, which the emulator's own process reports as -9; that is Wine's teardown, not
    # the program's exit code.
    expect(code == 0 or (code == -9 and emulated(emulator)), f"exit code {code}", out, err)
    return lines, ready, out, err


# A Wine prefix's user starts with "Automatically detect settings" on; the tests' prefixes
# connect directly, so no request looks for a proxy script on the network.
CONNECTIONS_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections"
DIRECT_CONNECTION = "46000000" "00000000" "01000000" + "00" * 12  # version, counter, flags: direct only

RUNTIME_ID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = (f"HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{RUNTIME_ID}",
                f"HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{RUNTIME_ID}")
RUNTIME_VERSION = "150.0.3000.1"


def windows_path(path):
    """The path as Wine's programs see it (drive Z: is the root of the file system)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def remove_registration(emulator):
    """Removes the runtime's keys, and their parents where nothing else is left in them."""
    for key in RUNTIME_KEYS:
        registry(emulator, "delete", key)
    for parent in ("HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients",
                   "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState", "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate"):
        listing = subprocess.run([emulator, "reg", "query", parent, "/s", "/reg:32"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=TIMEOUT_S, check=False)
        lines = [line for line in listing.stdout.decode("utf-8", "replace").splitlines() if line.strip()]
        if listing.returncode == 0 and len(lines) <= 1:
            registry(emulator, "delete", parent)


def registry(emulator, *args):
    subprocess.run([emulator, "reg", *args, "/reg:32", "/f"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=TIMEOUT_S, check=False)


class Display:
    """A fresh Xvfb on a free display number, which it picks and reports itself."""

    def __init__(self, size="1280x800"):
        self.size = size

    def __enter__(self):
        self.server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", f"{self.size}x24", "-nolisten",
                                        "tcp", "-noreset"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.server.stdout], [], [], 30)
        number = self.server.stdout.readline().decode().strip() if ready else ""
        if not number:
            self.server.kill()
            fail("Xvfb did not start within 30 s")
        self.name = f":{number}"
        return self

    def __exit__(self, *exc):
        self.server.kill()
        self.server.wait(timeout=30)


class DesktopRun:
    """The desktop program on a Wine desktop of its own on `display`, its output collected as
    it comes; ended (taskkill, then the display going away) on exit."""

    def __init__(self, emulator, program, display, extra_env, desktop_size="1024x768"):
        self.emulator = emulator
        self.desktop = f"/desktop=morrowdesk-test-{os.getpid()},{desktop_size}"
        env = dict(os.environ)
        env.update(extra_env)
        env["DISPLAY"] = display.name
        env.pop("WAYLAND_DISPLAY", None)
        for name in ("MORROWDESK_TELEMETRY_BASE", "MORROWDESK_UPDATE_MANIFEST_URL", "MORROWDESK_WEBSITE_BASE",
                     "MORROWDESK_GLOBAL_PROBE_URL", "MORROWDESK_RAW_CONTENT_BASE", "MORROWDESK_CN_MIRROR_A",
                     "MORROWDESK_CN_MIRROR_B"):
            env[name] = "http://127.0.0.1:9"
        env.setdefault("WINEDEBUG", "-all")
        self.env = env
        self.out = bytearray()
        self.err = bytearray()
        self.process = subprocess.Popen(
            [emulator, "explorer", self.desktop, windows_path(program)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.readers = [threading.Thread(target=self._collect, args=(stream, into), daemon=True)
                        for stream, into in ((self.process.stdout, self.out), (self.process.stderr, self.err))]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _collect(stream, into):
        for chunk in iter(lambda: stream.read1(4096), b""):
            into.extend(chunk)

    def probe(self, desktop_probe, mode, env=None):
        """Runs the desktop probe on the program's desktop (with the program's environment unless
        `env` is given); what it printed."""
        try:
            done = subprocess.run([self.emulator, "explorer", self.desktop, windows_path(desktop_probe), mode],
                                  stdin=subprocess.DEVNULL, capture_output=True, env=env or self.env,
                                  timeout=TIMEOUT_S, check=False)
        except subprocess.TimeoutExpired as e:
            self.end()
            fail(f"the probe ({mode}) did not end within {TIMEOUT_S} s; it printed: {e.stdout!r}", bytes(self.out),
                 bytes(self.err))
        return done.stdout.decode("utf-8", "replace")

    def wait_for(self, condition, what):
        deadline = time.monotonic() + TIMEOUT_S
        while not condition():
            if time.monotonic() >= deadline:
                fail(f"gave up waiting for {what}", bytes(self.out), bytes(self.err))
            time.sleep(0.1)

    def end(self):
        subprocess.run([self.emulator, "taskkill", "/f", "/im", "morrowdesk-installer.exe"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT_S, check=False)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=30)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def stand_in_runtime(emulator, runtime_library, work, messages):
    """Registers the stand-in WebView2 Runtime, installed under `work`, in the Wine prefix; its
    page sends `messages` ("ORIGIN JSON" lines) in order. The folder of the runtime's control
    files (messages.txt, journal.txt)."""
    folder = os.path.join(work, "runtime", RUNTIME_VERSION)
    os.makedirs(os.path.join(folder, "EBWebView", "x64"))
    shutil.copy(runtime_library, os.path.join(folder, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"))
    control = os.path.join(work, "control")
    os.makedirs(control)
    with open(os.path.join(control, "messages.txt"), "w", encoding="utf-8") as f:
        f.writelines(message + "\n" for message in messages)
    registry(emulator, "add", RUNTIME_KEYS[0], "/v", "pv", "/t", "REG_SZ", "/d", RUNTIME_VERSION)
    registry(emulator, "add", RUNTIME_KEYS[1], "/v", "EBWebView", "/t", "REG_SZ", "/d", windows_path(folder))
    return control


def page_answers(journal):
    """The answers the program sent to the page's calls, by call id."""
    answers = {}
    for line in journal.splitlines():
        if line.startswith("PostWebMessageAsJson "):
            message = json.loads(line[len("PostWebMessageAsJson "):])
            if "reply" in message:
                answers[message["reply"]] = message
    return answers


def desktop_page_bridge(emulator, program, runtime_library, desktop_probe):
    """The page's bridge through the stand-in runtime: the page's messages reach the program and
    its answers come back; a message from another origin gets none. Minimising or hiding the
    window makes the web view invisible, restoring or showing it visible again, and a move is
    passed on to it."""
    work = tempfile.mkdtemp(prefix="morrowdesk-page-")
    try:
        page = "morrowdesk://app/index.html"
        control = stand_in_runtime(emulator, runtime_library, work, [
            f'{page} {{"ready":true}}',
            f'{page} {{"cmd":"get_initial_state","args":{{}},"id":1}}',
            'https://attacker.example/index.html {"cmd":"get_initial_state","args":{},"id":2}',
            f'{page} {{"cmd":"get_initial_state","args":{{}},"id":3}}',
        ])
        journal_path = os.path.join(control, "journal.txt")
        with Display() as display:
            run = DesktopRun(emulator, program, display, {"MORROWDESK_FAKE_WEBVIEW2_DIR": windows_path(control)})
            try:
                # Messages are handled in order and a refused one at once: once the third call is
                # answered, the foreign one has been dealt with.
                run.wait_for(lambda: '"reply":3' in read_text(journal_path), "the answer to call 3 in the journal")
                before = read_text(journal_path).count("\n")
                seen = run.probe(desktop_probe, "window")
                expect("done: window" in seen, f"the window could not be worked:\n{seen}", bytes(run.out),
                       bytes(run.err))
                run.wait_for(
                    lambda: "NotifyParentWindowPositionChanged" in read_text(journal_path).split("\n", before)[-1],
                    "the move passed on to the web view")
            finally:
                run.end()
        journal = read_text(journal_path)
        answers = page_answers(journal)
        expect(answers.get(1, {}).get("ok") is True and isinstance(answers[1].get("value"), dict),
               f"no good answer to call 1: {answers.get(1)}\n{journal}", bytes(run.out), bytes(run.err))
        expect("WebMessageReceived https://attacker.example/index.html " in journal,
               f"the foreign origin's message never reached the program\n{journal}")
        expect(2 not in answers, f"the foreign origin's call was answered: {answers.get(2)}", bytes(run.out),
               bytes(run.err))
        later = journal.split("\n", before)[-1].splitlines()
        visibility = []
        for line in later:  # the same state told twice in a row counts once
            if line.startswith("put_IsVisible ") and (not visibility or visibility[-1] != line):
                visibility.append(line)
        expect(visibility == ["put_IsVisible 0", "put_IsVisible 1", "put_IsVisible 0", "put_IsVisible 1"],
               f"minimise, restore, hide, show gave {visibility}\n{journal}", bytes(run.out), bytes(run.err))
        navigations = [line for line in journal.splitlines() if line.startswith("Navigate ")]
        expect(navigations == [f"Navigate {page}"], f"unexpected navigations {navigations}\n{journal}")
    finally:
        remove_registration(emulator)
        shutil.rmtree(work, ignore_errors=True)


def desktop_open_address(emulator, program, runtime_library, desktop_probe):
    """The page asks to open an address. This program runs elevated, so the browser may only be
    started through Explorer's desktop; Wine has none, so the address is shown in a message box
    for the user to open instead, and the call still succeeds."""
    address = "https://www.morrowdesk.invalid/docs/faq-windows-installation?from=app#top"
    work = tempfile.mkdtemp(prefix="morrowdesk-open-")
    try:
        page = "morrowdesk://app/index.html"
        control = stand_in_runtime(emulator, runtime_library, work, [
            f'{page} {{"ready":true}}',
            f'{page} {json.dumps({"cmd": "shell.open", "args": {"url": address}, "id": 1})}',
        ])
        journal_path = os.path.join(control, "journal.txt")
        with Display() as display:
            # Wine's Explorer offers its desktop's shell view as Windows' does; without the
            # proxies of the shell's interfaces (actxprxy) the program cannot reach it, as where
            # no Explorer runs.
            run = DesktopRun(emulator, program, display, {
                "MORROWDESK_FAKE_WEBVIEW2_DIR": windows_path(control),
                "WINEDLLOVERRIDES": os.environ.get("WINEDLLOVERRIDES", "") + ";actxprxy=",
            })
            try:
                # The program's desktop is up once it has said why the box comes; a probe started
                # before would make the desktop itself, and stay as its process.
                refusal = f"cannot open {address} through the desktop".encode()
                run.wait_for(lambda: refusal in run.err, "the reason for the box on standard error")
                # The probe itself runs with every library.
                probe_env = dict(run.env)
                probe_env["WINEDLLOVERRIDES"] = os.environ.get("WINEDLLOVERRIDES", "")
                seen = run.probe(desktop_probe, "address-box", probe_env)
                run.wait_for(lambda: '"reply":1' in read_text(journal_path), "the answer to shell.open in the journal")
            finally:
                run.end()
        expect(f"box: Morrowdesk could not open your browser. Open this address yourself: | {address}"
               in seen.splitlines(),
               f"the box does not show the address on a line of its own:\n{seen}", bytes(run.out), bytes(run.err))
        expect("closed: box" in seen, f"the box did not close:\n{seen}", bytes(run.out), bytes(run.err))
        answer = page_answers(read_text(journal_path)).get(1, {})
        expect(answer.get("ok") is True, f"shell.open was not answered with success: {answer}", bytes(run.out),
               bytes(run.err))
    finally:
        remove_registration(emulator)
        shutil.rmtree(work, ignore_errors=True)


def desktop_no_runtime(emulator, program, desktop_probe):
    """Without a WebView2 Runtime the window shows the note, which is also on standard error,
    and the tray menu carries every action: it opens, and its Quit ends the program."""
    remove_registration(emulator)
    note = b"The WebView2 Runtime is not installed"
    with Display() as display:
        run = DesktopRun(emulator, program, display, {})
        try:
            run.wait_for(lambda: note in run.err, "the missing runtime's note on standard error")
            seen = run.probe(desktop_probe, "tray-quit")
            expect("note: The WebView2 Runtime is not installed" in seen, f"the window does not show the note:\n{seen}",
                   bytes(run.out), bytes(run.err))
            expect("chose: the last item" in seen, f"the tray menu did not open:\n{seen}", bytes(run.out),
                   bytes(run.err))
            # The last item, Quit, ends the program by itself: the menu was built and works.
            try:
                run.process.wait(timeout=TIMEOUT_S)
            except subprocess.TimeoutExpired:
                fail("the program did not end after Quit in its tray menu", bytes(run.out), bytes(run.err))
        finally:
            run.end()
    expect(b"https://developer.microsoft.com/microsoft-edge/webview2/" in run.err,
           "the note does not name where the runtime is downloaded", bytes(run.out), bytes(run.err))


# The window's inner size in logical pixels (kWindowWidth x kWindowHeight of the shell), and per
# DPI the client size and the large and small icon sizes Windows uses there.
DESIGN_SIZE = (900, 600)
DPI_CASES = (
    {"dpi": 96, "client": "900x600", "icon": 32, "small_icon": 16},
    {"dpi": 144, "client": "1350x900", "icon": 48, "small_icon": 24},
)


class OwnWine:
    """A Wine prefix of the run's own in `folder`, with its own Wine server; stop() ends the
    server and every Wine process of the prefix."""

    def __init__(self, emulator, folder):
        self.emulator = emulator
        self.env = dict(os.environ, WINEPREFIX=os.path.join(folder, "wineprefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        found = shutil.which("wineserver", path=os.path.dirname(shutil.which(emulator) or "") + os.pathsep +
                             os.environ.get("PATH", ""))
        if found is None:
            fail("no wineserver beside the emulator or on PATH")
        self.server = found

    def start(self):
        # The server first, detached from this script's output (see scripts/test.sh), then
        # the prefix is made or brought up.
        self.quietly([self.server, "-p"])
        self.quietly([self.emulator, "cmd", "/c", "exit"])
        self.quietly([self.emulator, "reg", "add", CONNECTIONS_KEY, "/v", "DefaultConnectionSettings", "/t",
                      "REG_BINARY", "/d", DIRECT_CONNECTION, "/f"])

    def set_dpi(self, dpi):
        """Pixels per inch of the prefix's user; each Wine process reads it as it starts."""
        done = self.quietly([self.emulator, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                             "REG_DWORD", "/d", str(dpi), "/f"])
        expect(done.returncode == 0, f"cannot set LogPixels to {dpi} (reg add: {done.returncode})")

    def stop(self):
        self.quietly([self.server, "-k"])
        self.quietly([self.server, "-w"])

    def quietly(self, command):
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=self.env, timeout=TIMEOUT_S, check=False)


def desktop_dpi(emulator, program, desktop_probe):
    """At each DPI of the table (Wine's LogPixels) the main window's first client area is the
    design size scaled by the window's DPI, and its icons, the window's own (WM_GETICON) and
    its class's, are drawn at the large and small icon sizes Windows uses at that DPI. The
    probe's hook reads them inside the program."""
    work = tempfile.mkdtemp(prefix="morrowdesk-dpi-")
    wine = OwnWine(emulator, work)
    try:
        for case in DPI_CASES:
            dpi = case["dpi"]
            wine.start()
            wine.set_dpi(dpi)
            # Room for the largest window of the table on the Wine desktop.
            with Display("1920x1200") as display:
                run = DesktopRun(emulator, program, display, {"WINEPREFIX": wine.env["WINEPREFIX"]},
                                 desktop_size="1800x1150")
                try:
                    # Without a WebView2 Runtime in the prefix the window shows its note, which the
                    # program also writes to standard error once the window is made.
                    # The check runs within this pass of the loop, with this pass's run.
                    run.wait_for(lambda: b"The WebView2 Runtime is not installed" in run.err,  # noqa: B023
                                 "the program's window")
                    seen = run.probe(desktop_probe, "window-facts")
                finally:
                    run.end()
            wine.stop()
            lines = {line.split(":", 1)[0]: line.split(":", 1)[1].split() for line in seen.splitlines() if ":" in line}
            expect("facts" in lines and "metrics" in lines, f"{dpi} dpi: the probe read nothing:\n{seen}",
                   bytes(run.out), bytes(run.err))
            facts = dict(item.split("=", 1) for item in lines["facts"])
            metrics = {key: int(value) for key, value in (item.split("=", 1) for item in lines["metrics"])}
            big, small = metrics["icon"], metrics["small_icon"]
            expect((big, small) == (case["icon"], case["small_icon"]),
                   f"{dpi} dpi: Windows asks for icons of {big} and {small} pixels, expected {case}:\n{seen}")
            expected_facts = {"dpi": str(dpi), "client": case["client"], "icon_big": f"{big}x{big}",
                              "icon_small": f"{small}x{small}", "class_icon": f"{big}x{big}",
                              "class_icon_small": f"{small}x{small}"}
            expect(facts == expected_facts, f"{dpi} dpi: the main window has {facts}, expected {expected_facts}",
                   bytes(run.out), bytes(run.err))
            width, height = (int(n) for n in case["client"].split("x"))
            expect((width, height) == (DESIGN_SIZE[0] * dpi // 96, DESIGN_SIZE[1] * dpi // 96),
                   f"the table's client size at {dpi} dpi is not the design size scaled")
            print(f"{dpi} dpi: {' '.join(lines['facts'])}")
    finally:
        wine.stop()
        shutil.rmtree(work, ignore_errors=True)


# Every fact --diagnose names, whatever the machine.
DIAGNOSIS_FACTS = (
    "program account", "program integrity", "desktop account", "desktop integrity", "separate accounts",
    "administrator protection", "program path", "program file writable without elevation",
    "program folder writable without elevation", "web view data folder", "webview2 runtime", "program copy",
    "logon task name",
    "logon task", "proxy", "proxy exceptions", "proxy automatic detection", "proxy setup script",
)


def project_version():
    """The version in project() of the top-level CMakeLists.txt, which the program reports."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(top, encoding="utf-8") as f:
        found = re.search(r"project\(\S+ VERSION ([0-9.]+)", f.read())
    if not found:
        sys.exit("program_driver: no project version in " + top)
    return found.group(1)


def main():
    if len(sys.argv) not in (4, 5, 6):
        sys.exit(__doc__)
    case, emulator, program = sys.argv[1:4]
    runtime_library = sys.argv[4] if len(sys.argv) >= 5 and sys.argv[4] != "-" else None
    desktop_probe = sys.argv[5] if len(sys.argv) == 6 else None

    if case == "version":
        code, out, err = run(emulator, program, ["--version"])
        expect(code == 0 and out == (project_version() + "\n").encode(), f"--version: code {code}, output {out!r}",
               out, err)
    elif case == "help":
        code, out, err = run(emulator, program, ["--start-install", "--help", "--version"])
        expect(code == 0, f"--help: code {code}", out, err)
        expect(out.startswith(b"Usage: morrowdesk-installer"), "--help prints no usage", out, err)
        for flag in (b"--headless", b"--start-install", b"--script-url=", b"--version"):
            expect(flag in out, f"the usage does not name {flag!r}", out, err)
        expect(b"\r" not in out, "a carriage return in the usage", out, err)
    elif case == "licenses":
        # The notices the build made beside the program, printed whole and unchanged.
        code, out, err = run(emulator, program, ["--headless", "--licenses"])
        expect(code == 0, f"--licenses: code {code}", out, err)
        made = (pathlib.Path(program).parent / "THIRD_PARTY_NOTICES.txt").read_bytes()
        expect(out == made, "--licenses does not print THIRD_PARTY_NOTICES.txt as built", out, err)
        for name in (b"GCC runtime", b"MinGW-w64", b"nlohmann/json", b"WebView2", b"preact"):
            expect(name in out, f"the notices do not name {name!r}", out, err)
    elif case == "diagnose":
        code, out, err = run(emulator, program, ["--diagnose"])
        expect(code == 0, f"--diagnose: code {code}", out, err)
        text = out.decode("utf-8")
        expect("\r" not in text, "a carriage return in the diagnosis", out, err)
        facts = dict(line.split(": ", 1) for line in text.splitlines() if line and not line.startswith("note: "))
        expect(facts.get("morrowdesk installer") == project_version(), "the diagnosis names no version", out, err)
        for name in DIAGNOSIS_FACTS:
            expect(name in facts, f"the diagnosis has no {name!r}", out, err)
        # Wine has no integrity levels, but the program's own account is always known.
        expect(re.fullmatch(r".+ \(S-1-5-[0-9-]+\)", facts["program account"]) is not None,
               f"the program's account reads {facts['program account']!r}", out, err)
        expect(facts["separate accounts"] in ("yes", "no"), "separate accounts is not yes or no", out, err)
        expect(facts["web view data folder"].split(" (")[0].endswith("\\Morrowdesk\\WebView2"),
               f"the data folder reads {facts['web view data folder']!r}", out, err)
        expect(facts["logon task name"].startswith("\\Morrowdesk\\Launch at login"), "no logon task name", out, err)
    elif case == "headless-empty-input":
        lines, ready, out, err = headless(emulator, program, b"")
        expect(any(line["type"] == "tray" for line in lines[:ready]), "no tray menu before ready", out, err)
    elif case == "headless-unknown-command":
        lines, ready, out, err = headless(
            emulator, program, b'{"type":"invoke","id":7,"cmd":"no_such_command","args":{}}\n')
        results = [(i, line) for i, line in enumerate(lines) if line["type"] == "result"]
        expect(len(results) == 1, f"expected one result, got {results}", out, err)
        at, result = results[0]
        expect(at > ready, "the result came before ready", out, err)
        expect(result.get("id") == 7 and result.get("ok") is False and isinstance(result.get("error"), str)
               and result["error"] != "" and "value" not in result, f"unexpected result {result}", out, err)
    elif case == "headless-invalid-line":
        stdin = (b"this is not json\n"
                 b"[1,2,3]\n"
                 b'{"type":"no_such_type"}\n'
                 b'{"type":"invoke","id":8,"cmd":"no_such_command"}\r\n')
        lines, ready, out, err = headless(emulator, program, stdin)
        text = err.decode("utf-8", "replace")
        for expected in ("not valid JSON: this is not json", "not a JSON object", 'unknown type "no_such_type"'):
            expect(expected in text, f"standard error does not report: {expected}", out, err)
        results = [line for line in lines if line["type"] == "result"]
        expect(len(results) == 1 and results[0].get("id") == 8 and results[0].get("ok") is False,
               f"the line after the bad ones was not answered: {results}", out, err)
    elif case == "desktop-without-display":
        # The desktop shell cannot make its window without a display: the program says so and
        # ends, instead of running on with no window and no tray icon.
        code, out, err = run(emulator, program, [], display=False)
        expect(code == 1, f"exit code {code}", out, err)
        expect(b"morrowdesk-installer: failed to start: " in err, "no \"failed to start\" on standard error", out, err)
        expect(out == b"", "the desktop shell wrote to standard output", out, err)
    elif case == "desktop-page-bridge":
        if runtime_library is None:
            sys.exit("desktop-page-bridge needs the stand-in runtime's library")
        if desktop_probe is None:
            sys.exit("desktop-page-bridge needs the desktop probe")
        desktop_page_bridge(emulator, program, runtime_library, desktop_probe)
    elif case == "desktop-open-address":
        if runtime_library is None or desktop_probe is None:
            sys.exit("desktop-open-address needs the stand-in runtime's library and the desktop probe")
        desktop_open_address(emulator, program, runtime_library, desktop_probe)
    elif case == "desktop-dpi":
        if desktop_probe is None:
            sys.exit("desktop-dpi needs the desktop probe")
        desktop_dpi(emulator, program, desktop_probe)
    elif case == "desktop-no-runtime":
        if desktop_probe is None:
            sys.exit("desktop-no-runtime needs the tray probe")
        desktop_no_runtime(emulator, program, desktop_probe)
    else:
        sys.exit(f"unknown case {case}")
    print(f"{case}: passed")


if __name__ == "__main__":
    main()
