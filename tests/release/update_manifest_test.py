#!/usr/bin/env python3
"""The update manifest scripts/release.sh publishes, read back by the program's own parser
(read_update_manifest, built from core): the version and the download address arrive as
written, the program's own version counts as the latest, and what the parser could not
use is refused when the manifest is written.

  update_manifest_test.py READER [MANIFEST VERSION URL]

With the last three, the published manifest itself is checked instead."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
WRITER = ROOT / "scripts" / "release" / "update_manifest.py"
READER = ""

ADDRESSES = [
    "https://downloads.morrowdesk.invalid/morrowdesk-installer/0.3.13/morrowdesk-installer.exe",
    "http://127.0.0.1:8080/a?b=1&c=%20d#x",
    'https://h.invalid/quote"and\\backslash',
    "https://h.invalid/\u4e0b\u8f7d/\u00e9t\u00e9.exe",
]


def write(version: str, url: str, out: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, str(WRITER), "--version", version, "--url", url, "--out", str(out)],
        capture_output=True,
        text=True,
        check=False,
    )


def read(path: pathlib.Path, current: str) -> list[str]:
    done = subprocess.run([READER, str(path), current], capture_output=True, check=True)
    return done.stdout.decode("utf-8").splitlines()


class UpdateManifest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = pathlib.Path(self.dir.name) / "latest.json"

    def tearDown(self):
        self.dir.cleanup()

    def test_the_parser_reads_back_version_and_address(self):
        for version in ("0.3.13", "1.0", "10.20.30.40"):
            for url in ADDRESSES:
                with self.subTest(version=version, url=url):
                    self.assertEqual(write(version, url, self.path).returncode, 0)
                    self.assertEqual(read(self.path, "0.3.12"), ["newer", version, url])

    def test_the_same_version_is_the_latest(self):
        self.assertEqual(write("0.3.12", ADDRESSES[0], self.path).returncode, 0)
        self.assertEqual(read(self.path, "0.3.12"), ["latest"])
        self.assertEqual(read(self.path, "v0.3.12.0"), ["latest"])

    def test_what_the_parser_cannot_use_is_refused(self):
        for version, url in [
            ("v0.3.13", ADDRESSES[0]),
            ("0.3.13-beta", ADDRESSES[0]),
            ("", ADDRESSES[0]),
            ("0.3.13", "ftp://h.invalid/x.exe"),
            ("0.3.13", "downloads.morrowdesk.invalid/x.exe"),
            ("0.3.13", "https://h.invalid/a b.exe"),
        ]:
            with self.subTest(version=version, url=url):
                done = write(version, url, self.path)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn("update_manifest:", done.stderr)
                self.assertFalse(self.path.exists())


def check_published(manifest: str, version: str, url: str) -> int:
    got = read(pathlib.Path(manifest), "0")
    if got != ["newer", version, url]:
        print(f"update_manifest_test: {manifest} reads {got}, expected newer {version} {url}", file=sys.stderr)
        return 1
    if read(pathlib.Path(manifest), version) != ["latest"]:
        print(f"update_manifest_test: {manifest}: version {version} is not the latest by it", file=sys.stderr)
        return 1
    print(f"update_manifest_test: {manifest} reads back as version {version}, {url}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 5):
        sys.exit(__doc__)
    READER = sys.argv[1]
    if len(sys.argv) == 5:
        sys.exit(check_published(*sys.argv[2:]))
    unittest.main(argv=sys.argv[:1])
