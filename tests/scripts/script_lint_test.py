#!/usr/bin/env python3
"""The shell and Python checks of the lint stage (scripts/lint.sh --scripts) on a small git
checkout of a few of the repository's scripts and its ruff.toml, which must pass, and on copies
with one planted finding each, which must fail naming the file and the rule."""

import pathlib
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LINT = ROOT / "scripts" / "lint.sh"
# The files of the small checkout, as they are in the repository (all of them clean).
COPIED = ["ruff.toml", "scripts/lib/xvfb.sh", "scripts/check-layers.py"]

# Planted findings, by the linter that must name them: file planted (new or appended to), its
# text, the file and rule the output must name. Each linter's group is planted alone, so that
# either linter's findings by themselves fail the check.
PLANTED = {
    "shellcheck": [
        ("scripts/lib/xvfb.sh", "echo $1\n", "scripts/lib/xvfb.sh:", "[SC2086]"),
        ("tools/run", "#!/bin/bash\nrm -rf $1\n", "tools/run:", "[SC2086]"),
    ],
    "ruff": [
        ("scripts/check-layers.py", "import shutil\n", "scripts/check-layers.py:", " F401 "),
        ("scripts/check-layers.py", f'TEXT = "{"x" * 130}"\n', "scripts/check-layers.py:", " E501 "),
        ("scripts/check-layers.py", "def f(a=[]):\n    return a\n", "scripts/check-layers.py:", " B006 "),
        ("tools/tool", "#!/usr/bin/python3\nimport os\n", "tools/tool:", " F401 "),
    ],
}


def checkout(folder):
    for name in COPIED:
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, folder / name)
    subprocess.run(["git", "init", "-q", str(folder)], check=True)


def lint(folder):
    subprocess.run(["git", "-C", str(folder), "add", "-A"], check=True)
    done = subprocess.run(["bash", str(LINT), "--scripts", str(folder)], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines() + done.stderr.splitlines()


class ScriptLint(unittest.TestCase):
    def test_the_clean_checkout_passes(self):
        with tempfile.TemporaryDirectory() as tmp:
            checkout(pathlib.Path(tmp))
            code, lines = lint(pathlib.Path(tmp))
            self.assertEqual(code, 0, lines)

    def test_each_planted_finding_fails_and_is_named(self):
        for linter, findings in PLANTED.items():
            with self.subTest(linter), tempfile.TemporaryDirectory() as tmp:
                folder = pathlib.Path(tmp)
                checkout(folder)
                for path, text, _, _ in findings:
                    planted = folder / path
                    planted.parent.mkdir(parents=True, exist_ok=True)
                    with planted.open("a", encoding="utf-8") as f:
                        f.write(text)
                code, lines = lint(folder)
                self.assertEqual(code, 1, lines)
                for _, _, where, rule in findings:
                    named = any(line.startswith(where) and rule in line for line in lines)
                    self.assertTrue(named, (where, rule, lines))


if __name__ == "__main__":
    unittest.main()
