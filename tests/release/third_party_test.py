#!/usr/bin/env python3
"""scripts/release/third_party.py on small fixtures: a page package or a native file without
a licence entry fails the check and is named, a table entry the build never used fails too,
and what is accounted for passes. The notices and the SBOM of the repository's own table
name the same components."""

import importlib.util
import json
import os
import pathlib
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SPEC = importlib.util.spec_from_file_location("third_party", ROOT / "scripts" / "release" / "third_party.py")
third_party = importlib.util.module_from_spec(SPEC)
SPEC.loader.exec_module(third_party)

# A header every Debian machine that builds C++ has, and the package that holds it.
LIBC_HEADER = "/usr/include/stdio.h"
LIBC_PACKAGE = "libc6-dev"


def write_page(folder: pathlib.Path, packages: dict, licence_files: dict) -> tuple[pathlib.Path, pathlib.Path]:
    lock = {"name": "page", "lockfileVersion": 3, "packages": {"": {"name": "page"}, **packages}}
    (folder / "package-lock.json").write_text(json.dumps(lock), encoding="utf-8")
    modules = folder / "node_modules"
    for name, files in licence_files.items():
        (modules / name).mkdir(parents=True)
        for file in files:
            (modules / name / file).write_text(f"licence of {name}\n", encoding="utf-8")
    return folder / "package-lock.json", modules


class PagePackages(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.folder = pathlib.Path(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def test_runtime_packages_with_their_licences(self):
        lock, modules = write_page(
            self.folder,
            {
                "node_modules/preact": {"version": "11.3.0", "license": "MIT"},
                "node_modules/@scope/font": {"version": "1.0.0", "license": "OFL-1.1"},
                "node_modules/vitest": {"version": "4.1.12", "license": "MIT", "dev": True},
            },
            {"preact": ["LICENSE"], "@scope/font": ["LICENCE.md"]},
        )
        found = third_party.page_packages(lock, modules)
        self.assertEqual(
            [(p["name"], p["version"], p["license"]) for p in found],
            [("@scope/font", "1.0.0", "OFL-1.1"), ("preact", "11.3.0", "MIT")],
        )
        self.assertEqual(found[1]["texts"][0][1], "licence of preact\n")
        self.assertEqual(found[0]["purl"], "pkg:npm/%40scope/font@1.0.0")

    def test_a_package_without_a_licence_fails_and_is_named(self):
        cases = {
            "no licence in the lock file": ({"version": "1.0.0"}, ["LICENSE"], "the lock file names no licence"),
            "no licence file": ({"version": "1.0.0", "license": "MIT"}, ["README.md"], "no LICENSE file"),
        }
        for case, (entry, files, message) in cases.items():
            with self.subTest(case), tempfile.TemporaryDirectory() as folder:
                lock, modules = write_page(
                    pathlib.Path(folder),
                    {"node_modules/preact": {"version": "11.3.0", "license": "MIT"}, "node_modules/added": entry},
                    {"preact": ["LICENSE"], "added": files},
                )
                with self.assertRaises(third_party.Missing) as raised:
                    third_party.page_packages(lock, modules)
                self.assertIn("added: " + message, str(raised.exception))
                self.assertNotIn("preact", str(raised.exception))


class NativeFiles(unittest.TestCase):
    TABLE = [
        {"id": "libc", "platforms": ["windows"], "debian_packages": [LIBC_PACKAGE]},
        {"id": "other-platform", "platforms": ["linux"], "debian_packages": ["nothing-such"]},
    ]

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.dir.name)
        self.ours = os.path.join(self.root, "core", "a.hpp")

    def tearDown(self):
        self.dir.cleanup()

    def test_files_of_named_packages_and_of_the_repository_pass(self):
        self.assertEqual(third_party.uncovered({LIBC_HEADER, self.ours}, self.TABLE, "windows", [self.root]), [])

    def test_a_file_of_a_package_without_an_entry_fails_and_is_named(self):
        table = [{"id": "json", "platforms": ["windows"], "debian_packages": ["nlohmann-json3-dev"]}]
        problems = third_party.uncovered({LIBC_HEADER, "/usr/include/nlohmann/json.hpp"}, table, "windows", [self.root])
        self.assertEqual(len(problems), 1, problems)
        self.assertIn(LIBC_HEADER, problems[0])
        self.assertIn(f"Debian package {LIBC_PACKAGE}", problems[0])

    def test_a_file_of_no_package_fails(self):
        stray = tempfile.NamedTemporaryFile(suffix=".h")  # noqa: SIM115  # closed (and removed) by the clean-up
        self.addCleanup(stray.close)
        problems = third_party.uncovered({LIBC_HEADER, os.path.realpath(stray.name)}, self.TABLE, "windows",
                                         [self.root])
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("belongs to no Debian package", problems[0])

    def test_an_entry_the_build_never_used_fails(self):
        problems = third_party.uncovered({self.ours}, self.TABLE, "windows", [self.root])
        self.assertEqual(problems, [f"libc: listed in {third_party.TABLE.name}, but the build used no file of it"])


class Documents(unittest.TestCase):
    def test_notices_and_sbom_name_the_same_components(self):
        parts = third_party.native_components("linux")
        self.assertTrue(parts)
        with tempfile.NamedTemporaryFile(suffix=".exe") as program:
            program.write(b"MZ program")
            program.flush()
            sbom = third_party.sbom(pathlib.Path(program.name), parts, 1700000000)
        notices = third_party.notices_text(parts)
        self.assertEqual(sbom["spdxVersion"], "SPDX-2.3")
        self.assertEqual(sbom["creationInfo"]["created"], "2023-11-14T22:13:20Z")
        named = [(p["name"], p["versionInfo"]) for p in sbom["packages"][1:]]
        self.assertEqual(named, [(c["name"], c["version"]) for c in parts])
        for c in parts:
            self.assertIn(f"{c['name']} {c['version']} ({c['license']})", notices)
            for _, text in c["texts"]:
                self.assertIn(text.rstrip("\n"), notices)

    def test_the_embedded_source_holds_the_text_exactly(self):
        text = 'quote " backslash \\ question ?? tab \t \u00e9\u4e2d\n' + "x" * 250 + "\n"
        source = third_party.cpp_source(text)
        literal = "".join(line.strip().rstrip(";")[1:-1] for line in source.splitlines() if line.startswith('    "'))
        decoded = literal.encode("ascii").decode("unicode_escape").encode("latin-1").decode("utf-8")
        self.assertEqual(decoded, text)
        self.assertTrue(all(len(line) <= 4 + 2 + 4 * 100 for line in source.splitlines()))


if __name__ == "__main__":
    unittest.main()
