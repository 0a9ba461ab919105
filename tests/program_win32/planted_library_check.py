#!/usr/bin/env python3
"""The program loads no library from its own folder: a winhttp.dll planted beside it (built
by the tests, it ends any process that loads it with code 97) stays unloaded, also while the
program makes HTTP requests.

    planted_library_check.py EMULATOR PROGRAM PLANTED_DLL
"""
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT_S = 120


def main():
    emulator, program, planted = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, "morrowdesk-installer.exe")
        shutil.copy(program, copy)
        shutil.copy(planted, os.path.join(folder, "winhttp.dll"))
        env = dict(os.environ)
        # Every service address is a closed loopback port: the requests fail at once, after
        # WinHTTP has been loaded.
        for name in ("MORROWDESK_TELEMETRY_BASE", "MORROWDESK_UPDATE_MANIFEST_URL", "MORROWDESK_WEBSITE_BASE",
                     "MORROWDESK_GLOBAL_PROBE_URL", "MORROWDESK_RAW_CONTENT_BASE", "MORROWDESK_CN_MIRROR_A",
                     "MORROWDESK_CN_MIRROR_B"):
            env[name] = "http://127.0.0.1:9"
        env["TEMP"] = env["TMP"] = folder
        # Wine prefers its own winhttp to a file of that name; Windows takes the file from the
        # program's folder first. Preferring the file makes Wine search the way Windows does.
        env["WINEDLLOVERRIDES"] = ";".join(filter(None, [env.get("WINEDLLOVERRIDES", ""), "winhttp=n,b"]))
        process = subprocess.Popen([emulator, copy, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=folder, env=env)
        request = b'{"type":"invoke","id":1,"cmd":"submit_support_contact","args":{"wechat":"w","email":"a@b.c"}}\n'
        lines = []
        try:
            process.stdin.write(request)
            process.stdin.flush()
            # Standard input stays open until the answer is there: its end would quit the program.
            for raw in process.stdout:
                lines.append(raw.decode("utf-8", "replace"))
                if '"id":1' in lines[-1]:
                    break
            rest, err_bytes = process.communicate(timeout=TIMEOUT_S)  # closes standard input
        except (BrokenPipeError, subprocess.TimeoutExpired):
            process.kill()
            rest, err_bytes = process.communicate(timeout=30)
        out = "".join(lines) + rest.decode("utf-8", "replace")
        err = err_bytes.decode("utf-8", "replace")
        report = f"--- exit {process.returncode}\n--- stdout ---\n{out}\n--- stderr ---\n{err}\n"
        if "planted library loaded" in err or process.returncode == 97:
            sys.exit("FAILED: the program loaded the winhttp.dll beside it\n" + report)
        # The answer to the request shows it really went through WinHTTP (and failed on the
        # closed port), rather than stopping before any HTTP was tried.
        if '"id":1' not in out or '"ok":false' not in out:
            sys.exit("FAILED: no answer to the HTTP command\n" + report)
        if "HTTP is not available" in out:
            sys.exit("FAILED: WinHTTP could not be loaded from the system folder\n" + report)
    print("planted winhttp.dll not loaded; 1 passed, 0 failed")


if __name__ == "__main__":
    main()
