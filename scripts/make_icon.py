#!/usr/bin/env python3
"""Draws the program icon (resources/icons/lumidex.png): a blue rounded tile with a white page
and the green line of a scanner's lamp. Standard library only; rerun after changing the drawing."""
import os
import struct
import zlib

SIZE = 32
SAMPLES = 4  # per axis, for smooth edges

BLUE = (32, 96, 176)
WHITE = (250, 250, 250)
GREY = (150, 170, 195)
GREEN = (60, 200, 90)


def inside_rounded(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def colour_at(x, y):
    """Colour and coverage of one sample point, in icon pixels."""
    if not inside_rounded(x, y, 0.5, 0.5, 31.5, 31.5, 6):
        return None
    colour = BLUE
    if inside_rounded(x, y, 8, 5, 24, 27, 1.5):
        colour = WHITE
        for line_y in (10, 13.5, 17, 20.5):
            if line_y <= y <= line_y + 1.3 and 11 <= x <= 21:
                colour = GREY
    if 14.2 <= y <= 16.2 and 4 <= x <= 28:
        colour = GREEN
    return colour


def render():
    rows = []
    step = 1.0 / SAMPLES
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            r = g = b = hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if c:
                        r, g, b, hits = r + c[0], g + c[1], b + c[2], hits + 1
            if hits:
                row += bytes((r // hits, g // hits, b // hits, 255 * hits // (SAMPLES * SAMPLES)))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(render(), 9)) + chunk(b"IEND", b"")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons", "lumidex.png")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
