import os
import subprocess
import time
import unittest

from helpers import SandboxTest

PHASE = os.path.join("HKEY_CURRENT_USER", "Software", "Morrowdesk", "Install", "InstallPhase")


class InstallScriptTest(SandboxTest):
    NEEDS_PWSH = True

    def setUp(self):
        # every test starts without morrowdesk and without a stored install phase
        self.sb.wsl("bash", "-c", "rm -f ~/.local/bin/morrowdesk")
        try:
            os.unlink(os.path.join(self.sb.env["MORROWDESK_REGISTRY_DIR"], PHASE))
        except FileNotFoundError:
            pass

    def test_exit_codes_of_outcomes(self):
        table = [
            ("success", 0, True),
            ("network", 2, False),
            ("disk", 3, False),
            ("fail", 1, False),
            ("exit-0", 0, False),
            ("exit-7", 7, False),
            ("exit-255", 255, False),
            ("slow?seconds=0.2&lines=2", 0, True),
            ("noisy", 0, True),
            ("args", 0, True),
        ]
        for outcome, code, installs in table:
            with self.subTest(outcome=outcome):
                self.setUp()
                self.assertFalse(self.sb.installed())
                url = self.sb.install_url(outcome.split("?")[0])
                if "?" in outcome:
                    url += "?" + outcome.split("?")[1]
                r = self.sb.powershell_install(url, "Acme", "acme")
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(self.sb.installed(), installs)

    def test_installed_morrowdesk_is_found_by_login_shells_only_through_bashrc(self):
        r = self.sb.powershell_install(self.sb.install_url("success"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.sb.wsl("bash", "-lc", "morrowdesk --version").returncode, 0)
        self.assertEqual(self.sb.wsl("bash", "-c", "command -v morrowdesk").returncode, 1)
        with open(os.path.join(self.sb.dir, "distro", "root", ".bashrc")) as f:
            self.assertEqual(f.read().count(".local/bin"), 1)
        self.sb.powershell_install(self.sb.install_url("success"))
        with open(os.path.join(self.sb.dir, "distro", "root", ".bashrc")) as f:
            self.assertEqual(f.read().count(".local/bin"), 1, "PATH line added twice")

    def test_restart_then_resume(self):
        phase = os.path.join(self.sb.env["MORROWDESK_REGISTRY_DIR"], PHASE)
        url = self.sb.install_url("restart")
        r = self.sb.powershell_install(url, "Acme", "acme")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(phase, "rb") as f:
            self.assertEqual(f.read(), b"wsl-pending")
        self.assertFalse(self.sb.installed())
        r = self.sb.powershell_install(url, "Acme", "acme")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(phase, "rb") as f:
            self.assertEqual(f.read(), b"wsl-ready", "the resumed run must leave a phase that asks for no restart")
        self.assertTrue(self.sb.installed())

    def test_restart_with_other_phase_text_asks_again(self):
        phase = os.path.join(self.sb.env["MORROWDESK_REGISTRY_DIR"], PHASE)
        os.makedirs(os.path.dirname(phase), exist_ok=True)
        for text in (b"WSL-PENDING", b"wsl-pending ", b"wsl-pending\n"):
            with self.subTest(text=text):
                with open(phase, "wb") as f:
                    f.write(text)
                self.assertEqual(self.sb.powershell_install(self.sb.install_url("restart")).returncode, 0)
                with open(phase, "rb") as f:
                    self.assertEqual(f.read(), b"wsl-pending")
                self.assertFalse(self.sb.installed())

    def test_noisy_output(self):
        r = self.sb.powershell_install(self.sb.install_url("noisy"))
        self.assertEqual(r.returncode, 0)
        out = r.stdout
        self.assertIn(b"\x1b[1;36m==> Preparing Morrowdesk\x1b[0m\n", out)
        self.assertIn(b"Downloading... 45%\rDownloading... 46%\r", out)
        self.assertIn(b"\n====================================\n", out)
        self.assertIn(b"\n---------- ----------\n", out)
        self.assertIn(b"\n######################################## 45%\n", out)
        self.assertIn(b"\r\n", out)
        self.assertTrue(out.endswith(b"Installation finished"), out[-40:])
        self.assertIn(b"\x1b[33mwarning:\x1b[0m", r.stderr)

    def test_slow_output_is_streamed(self):
        p = self.sb.popen(["powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                           __import__("helpers").install_text(self.sb.install_url("slow") + "?seconds=2&lines=4")],
                          stdout=subprocess.PIPE)
        t0 = time.monotonic()
        first = p.stdout.readline()
        first_at = time.monotonic() - t0
        rest = p.stdout.read()
        self.assertEqual(p.wait(timeout=30), 0)
        total = time.monotonic() - t0
        self.assertIn(b"Morrowdesk installer", first)
        self.assertIn(b"step 4 of 4", rest)
        self.assertLess(first_at, total - 1.0, "output was not streamed")

    def test_huge_noisy_generator(self):
        r = self.sb.powershell_install(self.sb.install_url("noisy-huge") + "?n=20000&install=0")
        self.assertEqual(r.returncode, 0)
        out = r.stdout
        self.assertEqual(out.count(b"\n") + out.count(b"\r") - out.count(b"\r\n"), 20000 + 1)
        self.assertTrue(out.endswith(b"Installation finished"))


if __name__ == "__main__":
    unittest.main()
