#!/usr/bin/env python3
"""scripts/check-layers.py on small core trees of its own, written to a temporary folder:
a clean tree passes, and each kind of wrong include fails, naming the file, the line and
the header. The repository's own core/ must pass as well."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-layers.py"

# A tiny core: one folder per layer, each including the one below it, plus includes
# inside a folder and between two folders of one layer (in one direction).
CLEAN_TREE = {
    "CMakeLists.txt": "# not a source\n",
    "util/result.hpp": "#pragma once\n",
    "text/utf8.hpp": '#pragma once\n#include "core/util/result.hpp"\n',
    "ports/shell.hpp": '#pragma once\n#include "core/util/result.hpp"\n#include "core/ports/tray_items.hpp"\n',
    "ports/tray_items.hpp": "#pragma once\n",
    "model/app_state.hpp": '#pragma once\n#include "core/ports/shell.hpp"\n#include "core/text/utf8.hpp"\n',
    "context/app_context.hpp": '#pragma once\n#include "core/model/app_state.hpp"\n',
    "context/product.h.in": "#define VERSION \"@VERSION@\"\n",
    "wsl/wsl_command.cpp": '#include "core/wsl/wsl_command.hpp"\n\n#include "core/context/app_context.hpp"\n',
    "wsl/wsl_command.hpp": "#pragma once\n",
    "server/server_probe.cpp": '#include "core/wsl/wsl_command.hpp"\n',
    "server/server_probe.hpp": "#pragma once\n",
    "install/install_runner.cpp": '#include "core/server/server_probe.hpp"\n',
    "net/probe.cpp": '#include "core/context/app_context.hpp"\n',
    "telemetry/telemetry.cpp": '#include "core/wsl/wsl_command.hpp"\n',
    "lifecycle/startup.cpp": '#include "core/install/install_runner.hpp"\n',
    "app/app.hpp": '#pragma once\n#include "core/context/app_context.hpp"\n',
    "commands/app_commands.cpp": '#include "core/app/app.hpp"\n#include "core/lifecycle/startup.hpp"\n',
    "tray/tray_actions.cpp": '#include "core/app/app.hpp"\n#include "core/lifecycle/startup.hpp"\n',
}

# name, files added to or replaced in the clean tree, expected lines (empty: passes)
CASES = [
    ("clean tree", {}, []),
    (
        "a commented-out include and one in a string are not includes",
        {"util/result.hpp": '#pragma once\n// #include "core/app/app.hpp"\n'
                            'const char* p = "#include \\"core/app/app.hpp\\"";\n'},
        [],
    ),
    (
        "a service includes a flow",
        {"net/probe.cpp": '#include "core/net/probe.hpp"\n#include "core/lifecycle/startup.hpp"\n'},
        ["core/net/probe.cpp:2: includes core/lifecycle/startup.hpp: 'lifecycle' is above 'net'"],
    ),
    (
        "a port includes the model above it",
        {"ports/shell.hpp": '#pragma once\n\n#include "core/model/tray_menu.hpp"\n'},
        ["core/ports/shell.hpp:3: includes core/model/tray_menu.hpp: 'model' is above 'ports'"],
    ),
    (
        "the context includes the App, written with angle brackets and blanks",
        {"context/app_context.cpp": '  #  include <core/app/app.hpp>\n'},
        ["core/context/app_context.cpp:1: includes core/app/app.hpp: 'app' is above 'context'"],
    ),
    (
        "a header in a subfolder includes a service",
        {"util/detail/helper.hpp": '#pragma once\n#include "core/server/server_probe.hpp"\n'},
        ["core/util/detail/helper.hpp:2: includes core/server/server_probe.hpp: 'server' is above 'util'"],
    ),
    (
        "two services include each other",
        {"wsl/uninstall.cpp": '#include "core/server/server_probe.hpp"\n'},
        [
            "core/server/server_probe.cpp:1: includes core/wsl/wsl_command.hpp: 'server' and 'wsl' include each other",
            "core/wsl/uninstall.cpp:1: includes core/server/server_probe.hpp: 'server' and 'wsl' include each other",
        ],
    ),
    (
        "the App includes a command, which includes the App",
        {"app/app.cpp": '#include "core/app/app.hpp"\n#include "core/commands/app_commands.hpp"\n'},
        [
            "core/app/app.cpp:2: includes core/commands/app_commands.hpp: 'app' and 'commands' include each other",
            "core/commands/app_commands.cpp:1: includes core/app/app.hpp: 'app' and 'commands' include each other",
        ],
    ),
    (
        "a folder without a layer",
        {"extra/thing.cpp": '#include "core/util/result.hpp"\n'},
        ["core/extra: folder has no layer in scripts/check-layers.py"],
    ),
    (
        "an include of a folder without a layer",
        {"server/server_probe.cpp": '#include "core/wsl/wsl_command.hpp"\n#include "core/gone/old.hpp"\n'},
        ["core/server/server_probe.cpp:2: includes core/gone/old.hpp: folder 'gone' has no layer"],
    ),
]


def run_script(core_dir):
    return subprocess.run(
        [sys.executable, str(SCRIPT), str(core_dir)], capture_output=True, text=True, timeout=60, check=False
    )


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for name, changes, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as temp:
                core = pathlib.Path(temp) / "core"
                for relative, text in {**CLEAN_TREE, **changes}.items():
                    path = core / relative
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.write_text(text, encoding="utf-8")
                result = run_script(core)
                problems = result.stdout.splitlines() if result.returncode != 0 else []
                self.assertEqual(result.returncode, 1 if expected else 0, result.stdout + result.stderr)
                self.assertEqual(sorted(problems), sorted(expected), result.stdout + result.stderr)

    def test_repository_core_follows_the_order(self):
        result = run_script(ROOT / "core")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_missing_folder_is_a_usage_error(self):
        with tempfile.TemporaryDirectory() as temp:
            result = run_script(pathlib.Path(temp) / "absent")
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
