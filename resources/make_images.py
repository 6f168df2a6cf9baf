#!/usr/bin/env python3
"""Draws the program's embedded pictures: the window banner (1060 x 350) and the fader
thumb (18 x 29), both RGBA PNGs. Plain Python, no imaging library: run it from this folder
to write banner.png and thumb.png again."""
import math
import struct
import zlib


def write_png(path, width, height, pixels):
    """pixels: a list of rows, each a list of (r, g, b, a) tuples."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def blend(dst, src, alpha):
    return tuple(int(d + (s - d) * alpha) for d, s in zip(dst, src))


# 5 x 7 capitals for the word mark.
GLYPHS = {
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
}


BAR_LEFT, BAR_PITCH, BAR_WIDTH = 628, 18, 12


def banner():
    w, h = 1060, 350
    base = (0x11, 0x11, 0x11)
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            # A faint diagonal glow behind the waves, fading into the window colour.
            glow = max(0.0, 1.0 - math.hypot((x - 840) / 520.0, (y - 60) / 260.0))
            row.append(blend(base, (0x1c, 0x2f, 0x3a), glow * 0.8))
        rows.append(row)

    # Layered sound waves across the top band and down the right side.
    waves = [((0x2a, 0xa1, 0x98), 22, 0.018, 0.0, 40),
             ((0xd9, 0x8a, 0x2b), 16, 0.027, 1.3, 46),
             ((0x6c, 0x8e, 0xbf), 12, 0.041, 2.1, 52)]
    for colour, amp, freq, phase, centre in waves:
        for x in range(w):
            envelope = 0.35 + 0.65 * min(1.0, x / 500.0)
            yc = centre + amp * envelope * math.sin(x * freq + phase) * math.cos(x * 0.004)
            for y in range(int(yc) - 3, int(yc) + 4):
                if 0 <= y < h:
                    a = max(0.0, 1.0 - abs(y - yc) / 2.2) * 0.85
                    rows[y][x] = blend(rows[y][x], colour, a)

    # Level bars down the right side. No bar straddles x = 660, the window's default width, so
    # the narrow window shows whole bars, and the widest (1060) shows all of them.
    for i in range(24):
        x0 = BAR_LEFT + i * BAR_PITCH
        level = 0.5 + 0.45 * math.sin(i * 0.7) * math.cos(i * 0.23)
        top = int(330 - level * 230)
        for y in range(top, 330):
            heat = (330 - y) / 230.0
            colour = blend((0x2a, 0xa1, 0x98), (0xd9, 0x8a, 0x2b), min(1.0, heat * 1.2))
            for x in range(x0, x0 + BAR_WIDTH):
                if x < w:
                    rows[y][x] = blend(rows[y][x], colour, 0.55)

    # Word mark, top left.
    scale, x, y0 = 3, 40, 10
    for ch in "PELLIMORE":
        glyph = GLYPHS[ch]
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            rows[y0 + gy * scale + dy][x + gx * scale + dx] = (0xe8, 0xe8, 0xe8)
        x += 6 * scale
    return w, h, [[(r, g, b, 255) for r, g, b in row] for row in rows]


def thumb():
    w, h = 18, 29
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            if x in (0, w - 1) or y in (0, h - 1):
                row.append((0x20, 0x20, 0x20, 255))
                continue
            shade = int(0x9a + 0x40 * math.cos((y - h / 2) / h * math.pi))
            if y == h // 2:
                row.append((0xf0, 0xf0, 0xf0, 255))
            elif abs(y - h // 2) in (5, 9):
                row.append((0x40, 0x40, 0x40, 255))
            else:
                row.append((shade, shade, shade, 255))
        rows.append(row)
    return w, h, rows


if __name__ == "__main__":
    write_png("banner.png", *banner())
    write_png("thumb.png", *thumb())
