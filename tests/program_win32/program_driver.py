#!/usr/bin/env python3
"""Black-box checks of the Windows program, run under Wine by ctest:

    program_driver.py CASE EMULATOR PROGRAM

CASE is one of: version, help, headless-empty-input, headless-unknown-command,
headless-invalid-line, desktop-without-display. EMULATOR is the program that runs Windows
programs here (wine); the Wine server should already run (see scripts/test.sh). Every wait is
bounded; the process is killed when it overstays.
"""
import json
import os
import subprocess
import sys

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
        expect(isinstance(line, dict) and isinstance(line.get("type"), str), f"not a protocol object: {raw!r}", out, err)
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


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    case, emulator, program = sys.argv[1:]

    if case == "version":
        code, out, err = run(emulator, program, ["--version"])
        expect(code == 0 and out == b"0.3.12\n", f"--version: code {code}, output {out!r}", out, err)
    elif case == "help":
        code, out, err = run(emulator, program, ["--start-install", "--help", "--version"])
        expect(code == 0, f"--help: code {code}", out, err)
        expect(out.startswith(b"Usage: morrowdesk-installer"), "--help prints no usage", out, err)
        for flag in (b"--headless", b"--start-install", b"--script-url=", b"--version"):
            expect(flag in out, f"the usage does not name {flag!r}", out, err)
        expect(b"\r" not in out, "a carriage return in the usage", out, err)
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
    else:
        sys.exit(f"unknown case {case}")
    print(f"{case}: passed")


if __name__ == "__main__":
    main()
