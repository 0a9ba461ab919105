import os
import unittest

from helpers import ELEVATE_ARGV, INSTALL_ARGV, INSTALL_PREFIX, SandboxTest, elevate_text, install_text, wait_until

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
    "line1\nline2",
]


class PowershellRunTest(SandboxTest):
    """The powershell stand-in end to end: a real PowerShell runs the installer's command
    against the local HTTP server."""
    NEEDS_PWSH = True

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
                self.assertEqual(ps["argv"], INSTALL_ARGV + [install_text(self.sb.install_url("args"), brand, command)])
        self.assertFalse(os.path.exists(canary), "a name ran as code")

    def test_absent_parameters_are_not_passed(self):
        r = self.sb.powershell_install(self.sb.install_url("args"), None, "only-command")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("\nbrand absent\ncommand=only-command\n", r.stdout.decode())
        self.assertEqual(self.sb.log("script-args")[-1], dict(self.sb.log("script-args")[-1],
                                                             brand=None, command="only-command"))

    def test_refused_argument_vectors(self):
        url = self.sb.install_url("args")
        good = install_text(url, "Acme", "acme")
        table = {
            "missing -NoProfile": INSTALL_ARGV[1:] + [good],
            "other policy": ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "RemoteSigned", "-Command", good],
            "extra argument": INSTALL_ARGV + [good, "extra"],
            "text split in two": INSTALL_ARGV + [good[:100], good[100:]],
            "-File": ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", "install.ps1"],
            "elevation arguments, one short": ELEVATE_ARGV[1:] + [elevate_text("p", [])],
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

    def test_texts_powershell_cannot_parse_run_nothing(self):
        # Each of these breaks out of a literal; PowerShell's parser stops before anything runs.
        url = self.sb.install_url("args")
        end = " ; exit $LASTEXITCODE"
        table = {
            "undoubled apostrophe": INSTALL_PREFIX + url + "'))) -BrandName 'O'Brien'" + end,
            "undoubled typographic quote": INSTALL_PREFIX + url + "'))) -BrandName 'it\u2019s'" + end,
            "unterminated value": INSTALL_PREFIX + url + "'))) -BrandName 'abc" + end,
        }
        before = len(self.sb.log("script-args"))
        for name, text in table.items():
            with self.subTest(name):
                requests = len(self.sb.log("http"))
                r = self.sb.run(["powershell"] + INSTALL_ARGV + [text])
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertEqual(len(self.sb.log("http")), requests, "the script was downloaded")
                rec = self.sb.log("powershell")[-1]
                self.assertEqual((rec["kind"], rec["url"], rec["brand"]), ("install", None, None))
        self.assertEqual(len(self.sb.log("script-args")), before, "a text with a parse error ran the script")

    def test_download_failure_ends_with_the_commands_own_exit_code(self):
        # irm's error ends only its statement: "exit $LASTEXITCODE" runs with no native
        # program started, so the run ends with 0, as it does on Windows.
        r = self.sb.powershell_install(self.sb.base + "/install/no-such-outcome/install.ps1", "Acme", "acme")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Invoke-RestMethod", r.stderr.decode())
        self.assertIn("unknown install outcome", r.stderr.decode())
        self.assertNotIn(b"\x1b[", r.stderr)
        rec = self.sb.log("powershell")[-1]
        self.assertEqual((rec["kind"], rec["url"], rec["brand"], rec["command"]), ("install", None, None, None))

    def test_script_stdin_is_empty(self):
        r = self.sb.run(["powershell"] + INSTALL_ARGV + [install_text(self.sb.install_url("success"))],
                        input=b"must not be read\n")
        self.assertEqual(r.returncode, 0)
        self.assertNotIn(b"must not be read", r.stdout + r.stderr)

    def test_elevation_is_read_by_powershell_and_recorded_not_run(self):
        accepted = [
            ("/opt/Morrow'desk/morrowdesk-installer", ["--start-install", "--brand-name=O'Brien", "a, 'b'", ""]),
            ("C:\\Program Files\\Morrowdesk\\morrowdesk-installer.exe", []),
            ("x\u2019", ["')", "\u2018$(calc)\u201b"]),
        ]
        for path, args in accepted:
            with self.subTest(path=path, args=args):
                r = self.sb.run(["powershell"] + ELEVATE_ARGV + [elevate_text(path, args)])
                self.assertEqual(r.returncode, 0, r.stderr)
                rec = self.sb.log("powershell")[-1]
                self.assertEqual((rec["kind"], rec["file_path"], rec["argument_list"]), ("elevate", path, args))
        # The same list without blanks reads the same.
        text = elevate_text("p", ["a", "b"]).replace("'a', 'b'", "'a','b'")
        self.assertEqual(self.sb.run(["powershell"] + ELEVATE_ARGV + [text]).returncode, 0)
        self.assertEqual(self.sb.log("powershell")[-1]["argument_list"], ["a", "b"])
        refused = {
            "code after": elevate_text("p", []) + "; calc",
            "other pause": elevate_text("p", []).replace("700", "70"),
            "empty list": elevate_text("p", []) + " -ArgumentList @()",
            "list without value": elevate_text("p", []) + " -ArgumentList",
            "no -Verb RunAs": elevate_text("p", []).replace(" -Verb RunAs", ""),
            "expandable path": elevate_text("p", []).replace("'p'", '"$(calc)"'),
            "undoubled apostrophe": elevate_text("p", []).replace("'p'", "'O'Brien'"),
        }
        for name, text in refused.items():
            with self.subTest(name):
                r = self.sb.run(["powershell"] + ELEVATE_ARGV + [text])
                self.assertEqual(r.returncode, 1)
                self.assertIn("refused", r.stderr.decode())
                self.assertEqual(self.sb.log("powershell")[-1]["kind"], "refused")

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
