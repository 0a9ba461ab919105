#!/usr/bin/env python3
"""Checks the version information of a Windows program against a version: the fixed file and
product versions (VS_FIXEDFILEINFO, VERSION.0) and the "FileVersion" and "ProductVersion"
texts of its string table must all say it.

  version_info.py PROGRAM.exe VERSION
"""

import struct
import sys

FIXED_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def fixed_versions(data: bytes) -> tuple[str, str]:
    at = data.find(FIXED_SIGNATURE)
    if at < 0:
        raise ValueError("no VS_FIXEDFILEINFO")
    _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<5I", data, at + 4)

    def dotted(ms: int, ls: int) -> str:
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    return dotted(file_ms, file_ls), dotted(product_ms, product_ls)


def string_value(data: bytes, key: str) -> str:
    """The value of a String entry: its key, NUL, padding to 32 bits, the value up to NUL."""
    marker = (key + "\0").encode("utf-16-le")
    at = data.find(marker)
    if at < 0:
        raise ValueError(f"no {key} text")
    at += len(marker)
    while at % 4:
        at += 1
    end = at
    while data[end : end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def main() -> int:
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, version = sys.argv[1:]
    with open(program, "rb") as f:
        data = f.read()
    try:
        found = {
            "fixed file version": fixed_versions(data)[0],
            "fixed product version": fixed_versions(data)[1],
            "FileVersion": string_value(data, "FileVersion"),
            "ProductVersion": string_value(data, "ProductVersion"),
        }
    except ValueError as e:
        print(f"version_info: {program}: {e}", file=sys.stderr)
        return 1
    wrong = {k: v for k, v in found.items() if v != (version + ".0" if k.startswith("fixed") else version)}
    if wrong:
        print(f"version_info: {program} is not version {version}: {wrong}", file=sys.stderr)
        return 1
    print(f"version_info: {program} says version {version} in all four places")
    return 0


if __name__ == "__main__":
    sys.exit(main())
