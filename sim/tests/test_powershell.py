import os
import subprocess
import sys
import unittest

from helpers import (ELEVATE_ARGV, INSTALL_ARGV, INSTALL_PREFIX, SIM, SandboxTest, elevate_text,
                     install_text, wait_until)

sys.path.insert(0, os.path.join(SIM, "lib"))
import powershell  # noqa: E402

TRICKY = [
    "Acme",
    "O'Brien",
    "'",
    "''",
    'say "hi"',
    "$(touch CANARY)",
    "`touch CANARY`",
    "a; touch CANARY",
    "a && touch CANARY || touch CANARY",
    "  two  blanks  ",
    "",
    "中文 品牌",
    "x'))) ; exit 7 ; '",
    " -CommandName 'evil'",
    "tab\there",
    "back\\slash\\",
    "%PATH% $env:PATH ${HOME}",
    "-BrandName",
    "it\u2019s",
    "\u2018quoted\u2019 \u201alow\u201b",
    "x\u2019))) ; exit 7 ; \u2019",
]


class ParserTest(unittest.TestCase):
    """The command-text parser on its own."""

    def test_prefix_is_the_fixed_282_characters(self):
        self.assertEqual(len(INSTALL_PREFIX), 282)
        self.assertEqual(powershell.INSTALL_PREFIX, INSTALL_PREFIX)

    def test_round_trip_of_tricky_values(self):
        for value in TRICKY + ["line1\nline2"]:
            for brand, command in ((value, None), (None, value), (value, value[::-1]), (None, None)):
                with self.subTest(brand=brand, command=command):
                    url = "http://127.0.0.1/it's/install.ps1?a=1&b='2'"
                    self.assertEqual(powershell.parse_install(install_text(url, brand, command)),
                                     (url, brand, command))

    def test_blanks_around_parameters(self):
        t = install_text("http://h/i.ps1")
        self.assertTrue(t.endswith("')))  ; exit $LASTEXITCODE"))
        t = install_text("http://h/i.ps1", "B", "C")
        self.assertIn("')))  -BrandName 'B' -CommandName 'C' ; exit $LASTEXITCODE", t)

    def test_altered_texts_are_refused(self):
        good = install_text("http://h/i.ps1", "Acme", "acme")
        table = {
            "prefix changed": good.replace("UTF8;", "UTF7;", 1),
            "prefix shortened": good[1:],
            "suffix missing": good[: -len(" ; exit $LASTEXITCODE")],
            "text appended": good + " ; whoami",
            "code injected": good.replace(" ; exit", " ; Remove-Item C:\\ ; exit"),
            "double quotes": good.replace("-BrandName 'Acme'", '-BrandName "Acme"'),
            "unterminated value": install_text("http://h/i.ps1").replace("  ;", "  -BrandName 'abc ;"),
            "undoubled apostrophe": INSTALL_PREFIX + "http://h/it's'))) " + " ; exit $LASTEXITCODE",
            "undoubled typographic quote": INSTALL_PREFIX + "http://h/it\u2019s'))) " + " ; exit $LASTEXITCODE",
            "single blank before parameters": good.replace("')))  -Brand", "'))) -Brand"),
            "parameters swapped": install_text("http://h/i.ps1").replace(
                "  ;", "  -CommandName 'c' -BrandName 'b' ;"),
            "lower-case parameter": good.replace("-BrandName", "-brandname"),
            "unknown parameter": good.replace("-CommandName", "-Command"),
            "parameter twice": good.replace("-CommandName 'acme'", "-BrandName 'x' -CommandName 'acme'"),
            "closing parentheses missing": good.replace("'))) ", "')) "),
            "empty address": install_text(""),
            "empty text": "",
        }
        for name, text in table.items():
            with self.subTest(name):
                with self.assertRaises(powershell.Refused):
                    powershell.parse_install(text)

    def test_elevation_text(self):
        table = [
            ("C:\\Program Files\\Morrowdesk\\morrowdesk-installer.exe", []),
            ("/opt/Morrow'desk/app", ["--start-install", "--brand-name=O'Brien", "a, 'b'", ""]),
            ("x", ["')"]),
        ]
        for path, args in table:
            with self.subTest(path=path, args=args):
                self.assertEqual(powershell.parse_elevate(elevate_text(path, args)), (path, args))
        self.assertTrue(elevate_text("p", []).endswith("-Verb RunAs"))
        for bad in ("Start-Sleep -Milliseconds 700; Start-Process -FilePath 'p' -Verb RunAs; calc",
                    "Start-Sleep -Milliseconds 70; Start-Process -FilePath 'p' -Verb RunAs",
                    "Start-Sleep -Milliseconds 700; Start-Process -FilePath 'p' -Verb RunAs -ArgumentList @()",
                    "Start-Sleep -Milliseconds 700; Start-Process -FilePath 'p' -Verb RunAs -ArgumentList @('a','b')",
                    "Start-Sleep -Milliseconds 700; Start-Process -FilePath 'p'"):
            with self.subTest(bad=bad):
                with self.assertRaises(powershell.Refused):
                    powershell.parse_elevate(bad)


class PowershellRunTest(SandboxTest):
    """The powershell stand-in end to end, against the local HTTP server."""

    def test_tricky_names_reach_the_script_unchanged(self):
        canary = os.path.join(self.sb.tmp, "canary")
        for raw in TRICKY:
            brand = raw.replace("CANARY", canary)
            command = ("cmd-" + brand)[::-1]
            with self.subTest(brand=brand):
                r = self.sb.powershell_install(self.sb.install_url("args"), brand, command)
                self.assertEqual(r.returncode, 0, r.stderr)
                out = r.stdout.decode()
                self.assertIn("\nbrand=" + brand + "\n", out)
                self.assertIn("\ncommand=" + command + "\n", out)
                rec = self.sb.log("script-args")[-1]
                self.assertEqual((rec["brand"], rec["command"]), (brand, command))
                ps = self.sb.log("powershell")[-1]
                self.assertEqual((ps["kind"], ps["brand"], ps["command"]), ("install", brand, command))
                self.assertEqual(ps["url"], self.sb.install_url("args"))
        self.assertFalse(os.path.exists(canary), "a name ran as code")

    def test_absent_parameters_are_not_passed(self):
        r = self.sb.powershell_install(self.sb.install_url("args"), None, "only-command")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("\nbrand absent\ncommand=only-command\n", r.stdout.decode())
        self.assertEqual(self.sb.log("script-args")[-1], dict(self.sb.log("script-args")[-1],
                                                             brand=None, command="only-command"))

    def test_refused_argument_vectors_and_texts(self):
        url = self.sb.install_url("args")
        good = install_text(url, "Acme", "acme")
        table = {
            "altered text": INSTALL_ARGV + [good.replace("Tls12", "Tls11")],
            "appended code": INSTALL_ARGV + [good + "; touch /tmp/x"],
            "missing -NoProfile": INSTALL_ARGV[1:] + [good],
            "other policy": ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "RemoteSigned", "-Command", good],
            "extra argument": INSTALL_ARGV + [good, "extra"],
            "text split in two": INSTALL_ARGV + [good[:100], good[100:]],
            "-File": ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", "install.ps1"],
            "nothing": [],
        }
        before = len(self.sb.log("script-args"))
        for name, argv in table.items():
            with self.subTest(name):
                r = self.sb.run(["powershell"] + argv)
                self.assertEqual(r.returncode, 1)
                self.assertIn("refused", r.stderr.decode())
                self.assertEqual(self.sb.log("powershell")[-1]["kind"], "refused")
        self.assertEqual(len(self.sb.log("script-args")), before, "a refused command ran the script")

    def test_download_failure(self):
        r = self.sb.powershell_install(self.sb.base + "/install/no-such-outcome/install.ps1")
        self.assertEqual(r.returncode, 1)
        self.assertIn("(404)", r.stderr.decode())
        self.sb.set("ps-download-fail-exit", "0")
        try:
            self.assertEqual(self.sb.powershell_install(self.sb.base + "/nothing-here").returncode, 0)
        finally:
            self.sb.set("ps-download-fail-exit", "1")

    def test_script_stdin_is_empty(self):
        r = self.sb.run(["powershell"] + INSTALL_ARGV + [install_text(self.sb.install_url("success"))],
                        input=b"must not be read\n")
        self.assertEqual(r.returncode, 0)
        self.assertNotIn(b"must not be read", r.stdout + r.stderr)

    def test_elevation_is_recorded_not_run(self):
        path = "/opt/Morrow'desk/morrowdesk-installer"
        args = ["--start-install", "--brand-name=O'Brien"]
        r = self.sb.run(["powershell"] + ELEVATE_ARGV + [elevate_text(path, args)])
        self.assertEqual(r.returncode, 0, r.stderr)
        rec = self.sb.log("powershell")[-1]
        self.assertEqual((rec["kind"], rec["file_path"], rec["argument_list"]), ("elevate", path, args))
        r = self.sb.run(["powershell"] + ELEVATE_ARGV + [elevate_text(path, []) + " -ArgumentList"])
        self.assertEqual(r.returncode, 1)

    def test_elevation_runs_when_enabled(self):
        out = os.path.join(self.sb.tmp, "elevated-ran")
        prog = os.path.join(self.sb.tmp, "fake installer")
        with open(prog, "w") as f:
            f.write('#!/bin/sh\nprintf "%s|" "$@" > "$(dirname "$0")/elevated-ran"\n')
        os.chmod(prog, 0o755)
        self.sb.set("elevate-run", "1")
        try:
            r = self.sb.run(["powershell"] + ELEVATE_ARGV + [elevate_text(prog, ["--a b", "c'd"])])
            self.assertEqual(r.returncode, 0, r.stderr)
            wait_until(lambda: os.path.exists(out) and os.path.getsize(out) > 0, 10, "the elevated start")
            with open(out) as f:
                self.assertEqual(f.read(), "--a b|c'd|")
        finally:
            self.sb.set("elevate-run", "0")


if __name__ == "__main__":
    unittest.main()
