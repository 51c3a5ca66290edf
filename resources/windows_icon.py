#!/usr/bin/python3
"""Makes the Windows icon resource from the window icon.

icone.ico is one PNG image of 250 x 259 pixels; a Windows .ico holds square images of at most 256
pixels. Each size below gets the image scaled to fit (area-averaged, alpha kept), centred on a
transparent square, stored as PNG data, which Windows reads in icons of any size.
Run: python3 resources/windows_icon.py resources/icone.ico out.ico
"""
import struct
import sys
import zlib

SIZES = (256, 48, 32, 24, 16)


def read_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("windows_icon: not a PNG image")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        sys.exit("windows_icon: only 8-bit RGBA PNG images without interlacing are read")
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def weights(source, target):
    """For each target index, the (source index, share) pairs of the source span it covers."""
    scale, out = source / target, []
    for t in range(target):
        lo, hi, parts = t * scale, (t + 1) * scale, []
        s = int(lo)
        while s < hi and s < source:
            share = min(hi, s + 1) - max(lo, s)
            if share > 0:
                parts.append((s, share / scale))
            s += 1
        out.append(parts)
    return out


def scaled(width, height, rows, size):
    """The image fitted into size x size, centred, as rows of RGBA bytes."""
    factor = size / max(width, height)
    w, h = max(1, round(width * factor)), max(1, round(height * factor))
    # Premultiplied alpha, so that transparent pixels lend no colour to their neighbours.
    pre = [[(r * a / 255, g * a / 255, b * a / 255, a) for r, g, b, a in zip(*[iter(row)] * 4)] for row in rows]
    across, down = weights(width, w), weights(height, h)
    wide = [[tuple(sum(row[s][k] * share for s, share in parts) for k in range(4)) for parts in across] for row in pre]
    left, top = (size - w) // 2, (size - h) // 2
    out = [bytearray(size * 4) for _ in range(size)]
    for y, parts in enumerate(down):
        for x in range(w):
            r, g, b, a = (sum(wide[s][x][k] * share for s, share in parts) for k in range(4))
            if a > 0:
                pixel = (r * 255 / a, g * 255 / a, b * 255 / a, a)
                out[top + y][(left + x) * 4:(left + x) * 4 + 4] = bytes(min(255, round(v)) for v in pixel)
    return out


def png(size, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    with open(sys.argv[1], "rb") as f:
        width, height, rows = read_png(f.read())
    images = [(size, png(size, scaled(width, height, rows, size))) for size in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, bodies = b"", b""
    for size, body in images:
        side = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(body), offset + len(bodies))
        bodies += body
    with open(sys.argv[2], "wb") as f:
        f.write(header + entries + bodies)


if __name__ == "__main__":
    main()
