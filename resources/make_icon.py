#!/usr/bin/env python3
"""Draws the window icon (icone.ico, a PNG image of 250 x 259 RGBA pixels) from code.

A rounded tile in the application's blue with two stacked white sheets and an arrow from the
back sheet to the front one: set-up moved from one environment to another.
Run: python3 resources/make_icon.py resources/icone.ico
"""
import math
import struct
import sys
import zlib

W, H = 250, 259
SS = 4  # supersampling per axis


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_polygon(x, y, pts):
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


ARROW = [(60, 200), (140, 200), (140, 184), (178, 212), (140, 240), (140, 224), (60, 224)]


def shade(x, y):
    """Straight RGBA colour of one sample point."""
    if not inside_round_rect(x, y, 4, 4, W - 4, H - 4, 46):
        return (0, 0, 0, 0)
    t = y / H
    color = (41 + 30 * t, 98 + 20 * t, 218 - 30 * t)
    white = (255, 255, 255)
    pale = (200, 216, 245)
    # Back sheet, then front sheet with a folded corner and three text rows.
    if inside_round_rect(x, y, 52, 34, 142, 150, 10):
        color = pale
    if inside_round_rect(x, y, 98, 62, 198, 182, 10) and not (x - 168 > y - 62):
        color = white
        for row in (96, 120, 144):
            if 114 <= x <= 182 and row <= y <= row + 9:
                color = (41, 98, 218)
    if inside_polygon(x, y, ARROW):
        color = white
    return (*color, 255)


def main(path):
    rows = []
    for py in range(H):
        row = bytearray([0])
        for px in range(W):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = shade(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (SS * SS)
            if acc[3] > 0:
                rgb = [min(255, int(round(c / acc[3]))) for c in acc[:3]]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [int(round(alpha))])
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "icone.ico")
