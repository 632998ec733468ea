#!/usr/bin/env python3
"""Writes the Windows program's icon: 32 x 32 pixels, 256 colours, the same
picture the Linux window draws (a game disc on a blue tile with a downward
arrow, an update). Run it again only when the picture changes:
    scripts/make-win32-icon.py src/patcher/program/win32/tavok-patcher.ico
"""
import struct
import sys

SIZE = 32
TILE_TOP, TILE_BOTTOM = (0x2A, 0x4D, 0x9B), (0x12, 0x23, 0x52)
DISC, ARROW = (0xE8, 0xEC, 0xF4), (0xFF, 0xC8, 0x2E)
ARROW_POINTS = [(20, 14), (26, 14), (26, 21), (30, 21), (23, 29), (16, 21), (20, 21)]


def in_rounded_rect(x, y, left, top, width, height, radius):
    if not (left <= x <= left + width and top <= y <= top + height):
        return False
    cx = min(max(x, left + radius), left + width - radius)
    cy = min(max(y, top + radius), top + height - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_ellipse(x, y, left, top, width, height):
    rx, ry = width / 2, height / 2
    return ((x - left - rx) / rx) ** 2 + ((y - top - ry) / ry) ** 2 <= 1


def in_polygon(x, y, points):
    inside = False
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def pixel(px, py):
    """The colour at the centre of pixel (px, py), or None where it is clear."""
    x, y = px + 0.5, py + 0.5
    colour = None
    if in_rounded_rect(x, y, 1, 1, 30, 30, 5):
        t = y / SIZE
        colour = tuple(round(a + (b - a) * t) for a, b in zip(TILE_TOP, TILE_BOTTOM))
    if in_ellipse(x, y, 4, 4, 18, 18):
        colour = DISC
    if in_ellipse(x, y, 11, 11, 4, 4):
        colour = TILE_TOP
    if in_polygon(x, y, ARROW_POINTS):
        colour = ARROW
    return colour


def main(path):
    pixels = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    palette = sorted({c for row in pixels for c in row if c is not None})
    palette.insert(0, (0, 0, 0))  # index 0 under the clear pixels
    assert len(palette) <= 256
    index = {c: i for i, c in enumerate(palette)}

    colour_rows, mask_rows = [], []
    for row in reversed(pixels):  # bitmaps are stored bottom-up
        colour_rows.append(bytes(index[c] if c is not None else 0 for c in row))
        bits = 0
        for c in row:
            bits = (bits << 1) | (1 if c is None else 0)
        mask_rows.append(struct.pack(">I", bits))
    image = (struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, SIZE * SIZE + SIZE * 4, 0, 0, 256, 0)
             + b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
             + bytes(4 * (256 - len(palette)))
             + b"".join(colour_rows) + b"".join(mask_rows))
    header = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 22)
    with open(path, "wb") as f:
        f.write(header + image)


if __name__ == "__main__":
    main(sys.argv[1])
