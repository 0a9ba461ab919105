#!/usr/bin/env python3
"""Checks the committed program icon, run by ctest:

    icon_file_check.py ICON MAKE_ICON NODE

ICON is program/win32/morrowdesk.ico, MAKE_ICON the script that makes it and NODE the Node.js
that runs the drawing. The icon's directory lists exactly the sizes Windows asks for at the
common scales, each entry is a whole, valid 32-bit RGBA PNG of the size the entry states, and
the file is byte for byte what the script makes from today's drawing, so the two cannot part.
"""
import importlib
import os
import struct
import sys
import zlib

EXPECTED_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def fail(message):
    sys.stderr.write(f"FAILED: {message}\n")
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def check_png(png, size, what):
    """A PNG whose chunks are whole with good checksums, IHDR first and IEND last, of
    size x size 8-bit RGBA pixels whose image data unpacks to exactly that many rows."""
    expect(png.startswith(PNG_SIGNATURE), f"{what}: not a PNG")
    pos, kinds, idat = len(PNG_SIGNATURE), [], b""
    width = height = None
    while pos < len(png):
        expect(pos + 12 <= len(png), f"{what}: a chunk is cut short at {pos}")
        (length,) = struct.unpack(">I", png[pos:pos + 4])
        kind = png[pos + 4:pos + 8]
        body = png[pos + 8:pos + 8 + length]
        expect(len(body) == length and pos + 12 + length <= len(png), f"{what}: chunk {kind!r} is cut short")
        (crc,) = struct.unpack(">I", png[pos + 8 + length:pos + 12 + length])
        expect(crc == zlib.crc32(kind + body) & 0xFFFFFFFF, f"{what}: chunk {kind!r} has a bad checksum")
        kinds.append(kind)
        if kind == b"IHDR":
            expect(length == 13, f"{what}: IHDR of {length} bytes")
            width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", body)
            expect((depth, colour, compression, filtering, interlace) == (8, 6, 0, 0, 0),
                   f"{what}: not 8-bit RGBA without interlacing")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    expect(kinds and kinds[0] == b"IHDR" and kinds[-1] == b"IEND", f"{what}: chunks {kinds}")
    expect((width, height) == (size, size), f"{what}: the PNG is {width} x {height}, the entry says {size} x {size}")
    try:
        raw = zlib.decompress(idat)
    except zlib.error as e:
        fail(f"{what}: image data does not unpack ({e})")
    expect(len(raw) == size * (size * 4 + 1), f"{what}: {len(raw)} bytes of pixels for {size} x {size}")
    expect(all(raw[row * (size * 4 + 1)] <= 4 for row in range(size)), f"{what}: a row with an unknown filter")


def check_icon(data):
    expect(len(data) >= 6, "the icon file is shorter than its header")
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    expect(reserved == 0 and kind == 1, f"not an icon file (reserved {reserved}, type {kind})")
    expect(len(data) >= 6 + 16 * count, "the directory is cut short")
    sizes, ends = [], 6 + 16 * count
    for index in range(count):
        width, height, colours, zero, planes, bits, length, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * index:6 + 16 * (index + 1)])
        size = width or 256
        expect(height == width, f"entry {index}: {width or 256} x {height or 256} is not square")
        expect((colours, zero, planes, bits) == (0, 0, 1, 32),
               f"entry {index}: colours {colours}, reserved {zero}, planes {planes}, bits {bits}")
        # The images follow the directory in its order, end to end, and the file ends with the last.
        expect(offset == ends and offset + length <= len(data), f"entry {index}: bytes {offset}+{length} out of place")
        ends = offset + length
        check_png(data[offset:offset + length], size, f"entry {index} ({size} px)")
        sizes.append(size)
    expect(ends == len(data), f"{len(data) - ends} bytes after the last image")
    expect(sizes == EXPECTED_SIZES, f"the icon holds sizes {sizes}, expected {EXPECTED_SIZES}")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    icon_path, make_icon_path, node = sys.argv[1:]
    with open(icon_path, "rb") as f:
        committed = f.read()
    check_icon(committed)
    sys.path.insert(0, os.path.dirname(os.path.abspath(make_icon_path)))
    make_icon = importlib.import_module(os.path.splitext(os.path.basename(make_icon_path))[0])
    made = make_icon.build_icon(node)
    check_icon(made)
    expect(made == committed,
           f"{icon_path} is not what the drawing makes today: run python3 program/win32/make_icon.py {icon_path}")
    print("icon file: passed")


if __name__ == "__main__":
    main()
