#!/usr/bin/env python3
"""Writes the update manifest (latest.json) the program's update check reads: the version and
the download address of the Windows program.

  update_manifest.py --version VERSION --url ADDRESS --out FILE
"""

import argparse
import json
import pathlib
import re
import sys

PLATFORM = "windows-x86_64"  # the key the update check looks up


def manifest(version: str, url: str) -> str:
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)*", version):
        raise ValueError(f"the version {version!r} is not dotted numbers")
    if not re.match(r"https?://[^/\s]+", url) or any(c.isspace() for c in url):
        raise ValueError(f"the download address {url!r} is not an http(s) address")
    return json.dumps({"version": version, "platforms": {PLATFORM: url}}, indent=2, ensure_ascii=False) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", required=True)
    parser.add_argument("--url", required=True)
    parser.add_argument("--out", type=pathlib.Path, required=True)
    args = parser.parse_args()
    try:
        text = manifest(args.version, args.url)
    except ValueError as e:
        print(f"update_manifest: {e}", file=sys.stderr)
        return 2
    args.out.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
