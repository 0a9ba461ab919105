#!/usr/bin/env python3
"""Makes the program icon (morrowdesk.ico) from the page's icon (ui/dist/icon.png, drawn by
ui/scripts/icon.mjs): the 64 x 64 image and its 32 and 16 pixel reductions, each stored as a
PNG inside the icon file. Standard library only.

    python3 program/win32/make_icon.py ui/dist/icon.png program/win32/morrowdesk.ico
"""
import struct
import sys
import zlib


def read_png_rgba(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                sys.exit(f"{path}: expected 8-bit RGBA without interlacing")
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1 : at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def halve(width, height, rows):
    """Box filter over 2 x 2 pixels, colours weighted by their alpha."""
    out = []
    for y in range(0, height, 2):
        line = bytearray()
        for x in range(0, width, 2):
            px = [rows[y + dy][(x + dx) * 4 : (x + dx) * 4 + 4] for dy in (0, 1) for dx in (0, 1)]
            alpha = sum(p[3] for p in px)
            if alpha == 0:
                line += b"\0\0\0\0"
                continue
            for ch in range(3):
                line.append((sum(p[ch] * p[3] for p in px) + alpha // 2) // alpha)
            line.append((alpha + 2) // 4)
        out.append(bytes(line))
    return width // 2, height // 2, out


def write_png(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    image = read_png_rgba(sys.argv[1])
    images = [image]
    while images[-1][0] > 16:
        images.append(halve(*images[-1]))
    pngs = [(w, h, write_png(w, h, rows)) for (w, h, rows) in images]
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, blobs = b"", b""
    for w, h, png in pngs:
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        blobs += png
    open(sys.argv[2], "wb").write(header + entries + blobs)


if __name__ == "__main__":
    main()
