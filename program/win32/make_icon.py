#!/usr/bin/env python3
"""Makes the program icon (morrowdesk.ico): the logo drawn by ui/scripts/icon.mjs at each size
Windows asks for at the common scales (16, 20, 24, 32, 40, 48, 64 and 256 pixels), every
image drawn at its own size and stored as a PNG inside the icon file (which Windows reads
since Vista). Needs Node.js for the drawing; otherwise standard library only. From the
repository root:

    python3 program/win32/make_icon.py program/win32/morrowdesk.ico [--node NODE]

tests/program_win32/icon_file_check.py checks that the committed file is what this makes.
"""
import os
import struct
import subprocess
import sys

# Small icon and large icon at 100, 125, 150 and 200 % (16/32, 20/40, 24/48, 32/64), and the
# 256-pixel image Explorer shows for large views.
SIZES = (16, 20, 24, 32, 40, 48, 64, 256)

DRAWING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "scripts", "icon.mjs")


def draw_png(node, size):
    """The logo as a size x size PNG, as ui/scripts/icon.mjs draws it."""
    done = subprocess.run([node, DRAWING, str(size)], stdin=subprocess.DEVNULL, capture_output=True, check=False)
    if done.returncode != 0 or not done.stdout.startswith(b"\x89PNG\r\n\x1a\n"):
        sys.exit(f"{node} {DRAWING} {size} failed ({done.returncode}): {done.stderr.decode('utf-8', 'replace')}")
    return done.stdout


def build_icon(node="node"):
    """The icon file: its header, one directory entry per size, then the PNGs in that order."""
    pngs = [(size, draw_png(node, size)) for size in SIZES]
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, blobs = b"", b""
    for size, png in pngs:
        # Width and height 0 stand for 256; 32 bits per pixel, one plane.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        blobs += png
    return header + entries + blobs


def main():
    args = sys.argv[1:]
    node = "node"
    if len(args) == 3 and args[1] == "--node":
        node = args[2]
        args = args[:1]
    if len(args) != 1 or args[0].startswith("-"):
        sys.exit(__doc__)
    data = build_icon(node)
    with open(args[0], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
