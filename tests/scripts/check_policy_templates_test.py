#!/usr/bin/env python3
"""scripts/check-policy-templates.py on the repository's templates, which must pass, and on
copies with one fault each, written to a temporary folder, which must fail naming it."""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-policy-templates.py"
TEMPLATES = ROOT / "packaging" / "policies"
HEADER = ROOT / "core" / "model" / "machine_policies.hpp"

# name, file changed, text replaced, its replacement, a line the check must print
CASES = [
    ("not_xml", "morrowdesk.admx", "</policies>", "</policie>", "morrowdesk.admx: not well-formed XML"),
    ("wrong_type", "morrowdesk.admx", '<multiText id="AllowedScriptHosts_List"', '<text id="AllowedScriptHosts_List"',
     "admx: policy AllowedScriptHosts: writes AllowedScriptHosts as String; the program reads MultiString"),
    ("wrong_name", "morrowdesk.admx", 'valueName="DisableUpdateCheck"', 'valueName="DisableUpdateChecks"',
     "admx: no policy writes DisableUpdateCheck"),
    ("wrong_key", "morrowdesk.admx", 'key="Software\\Policies\\Morrowdesk"\n            valueName="LaunchAtLogin"',
     'key="Software\\Morrowdesk"\n            valueName="LaunchAtLogin"',
     "admx: policy LaunchAtLogin: key Software\\Morrowdesk is not the program's Software\\Policies\\Morrowdesk"),
    ("missing_string", "zh-CN/morrowdesk.adml", '<string id="ScriptUrl_Help">', '<string id="ScriptUrl_Hilfe">',
     "zh-CN: string ScriptUrl_Help is missing or empty"),
    ("missing_presentation", "en-US/morrowdesk.adml", '<presentation id="ScriptUrl">', '<presentation id="Script">',
     "en-US: presentation ScriptUrl is missing"),
    ("presentation_of_other_element", "zh-CN/morrowdesk.adml", 'refId="ScriptUrl_Text"', 'refId="ScriptUrl_Box"',
     "zh-CN: presentation ScriptUrl shows ['ScriptUrl_Box'], the policy has ['ScriptUrl_Text']"),
]


def run(templates, header=HEADER):
    done = subprocess.run([sys.executable, str(SCRIPT), str(templates), str(header)], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class CheckPolicyTemplates(unittest.TestCase):
    def test_the_repositorys_templates_pass(self):
        code, lines = run(TEMPLATES)
        self.assertEqual(code, 0, lines)

    def test_each_fault_fails_and_is_named(self):
        for name, path, old, new, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                copy = pathlib.Path(tmp) / "policies"
                shutil.copytree(TEMPLATES, copy)
                text = (copy / path).read_text(encoding="utf-8")
                self.assertIn(old, text)
                (copy / path).write_text(text.replace(old, new, 1), encoding="utf-8")
                code, lines = run(copy)
                self.assertEqual(code, 1, lines)
                self.assertTrue(any(expected in line for line in lines), lines)

    def test_a_rule_without_a_policy_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            header = pathlib.Path(tmp) / "machine_policies.hpp"
            text = HEADER.read_text(encoding="utf-8")
            header.write_text(text.replace("inline constexpr std::array<PolicyRule, 5> kPolicyRules{{",
                                           "inline constexpr std::array<PolicyRule, 6> kPolicyRules{{\n"
                                           '    {"HideTray", PolicyType::Dword, "1: no tray icon"},'), encoding="utf-8")
            code, lines = run(TEMPLATES, header)
            self.assertEqual(code, 1, lines)
            self.assertIn("admx: no policy writes HideTray", lines)


if __name__ == "__main__":
    unittest.main()
