import unittest

from helpers import SandboxTest


class KilledInstallScriptTest(SandboxTest):
    NEEDS_PWSH = True

    def test_partial_last_line_then_sigkill(self):
        self.sb.wsl("bash", "-c", "rm -f ~/.local/bin/morrowdesk")
        r = self.sb.powershell_install(self.sb.install_url("killed"), "Acme", "acme")
        self.assertEqual(r.returncode, 128 + 9, r.stderr)
        self.assertEqual(r.stdout, b"Morrowdesk installer (simulated)\nDownloading Ubuntu...\nUnpacking 1 of 3\n"
                                   b"Unpacking 2 of 3 ... 40%")
        self.assertFalse(self.sb.installed())


if __name__ == "__main__":
    unittest.main()
