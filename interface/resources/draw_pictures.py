#!/usr/bin/env python3
"""draw_pictures.py - draws the interface's bitmaps and icon and writes them as BMP and ICO files.

Run it from anywhere: it writes rule.bmp, power.bmp, banner.bmp and app.ico beside itself.
The files are committed; run it again only to change a picture. Standard library only.
"""

import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
RED = (204, 16, 24)

SUPER = 4  # samples per pixel along each axis


# ---- File formats --------------------------------------------------------------------------


def dib_header(width, height, bits, colours, image_size):
    # BITMAPINFOHEADER: size, width, height, planes, bit count, compression (BI_RGB), image
    # size, resolution x/y (72 dpi), colours used, colours important.
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 2835, 2835,
                       colours, 0)


def palette_bytes(palette):
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)


def pack_rows(indexes, width, height, bits):
    """Bottom-up rows of palette indexes, each padded to a multiple of 4 bytes."""
    stride = ((width * bits + 31) // 32) * 4
    out = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray(stride)
        for x in range(width):
            value = indexes[y][x]
            bit = x * bits
            shift = 8 - bits - (bit % 8)
            row[bit // 8] |= (value & ((1 << bits) - 1)) << shift
        out += row
    return bytes(out)


def bmp_file(indexes, width, height, bits, palette):
    pixels = pack_rows(indexes, width, height, bits)
    info = dib_header(width, height, bits, len(palette), len(pixels)) + palette_bytes(palette)
    offset = 14 + len(info)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + pixels


def icon_image(indexes, size, bits, palette):
    """One image of an icon file: header with doubled height, palette, colour bits, AND mask."""
    pixels = pack_rows(indexes, size, size, bits)
    mask = pack_rows([[0] * size for _ in range(size)], size, size, 1)  # fully opaque
    info = dib_header(size, size * 2, bits, len(palette), len(pixels) + len(mask))
    return info + palette_bytes(palette) + pixels + mask


def ico_file(images):
    """images: (size, bits, palette size, image bytes)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, colours, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours % 256, 0, 1, bits,
                           len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, _, data in images)


# ---- Drawing helpers -----------------------------------------------------------------------


def gradient(first, last, count):
    return [tuple(round(a + (b - a) * i / (count - 1)) for a, b in zip(first, last))
            for i in range(count)]


def coverage(width, height, inside):
    """Fraction of each pixel's samples for which inside(x, y) holds (pixel units, y down)."""
    grid = []
    for py in range(height):
        row = []
        for px in range(width):
            hits = 0
            for sy in range(SUPER):
                for sx in range(SUPER):
                    if inside(px + (sx + 0.5) / SUPER, py + (sy + 0.5) / SUPER):
                        hits += 1
            row.append(hits / (SUPER * SUPER))
        grid.append(row)
    return grid


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def power_symbol(cx, cy, size):
    """inside(x, y) of a power symbol centred at cx, cy: an open ring and a bar through its gap."""
    radius = 0.29 * size
    half = 0.055 * size
    gap = math.radians(38)
    ends = [(cx + radius * math.sin(s * gap), cy - radius * math.cos(s * gap)) for s in (-1, 1)]
    bar = (cx, cy - 0.40 * size, cx, cy - 0.06 * size)

    def inside(x, y):
        dx, dy = x - cx, y - cy
        angle = abs(math.atan2(dx, -dy))  # 0 straight up
        if angle >= gap and abs(math.hypot(dx, dy) - radius) <= half:
            return True
        if any(math.hypot(x - ex, y - ey) <= half for ex, ey in ends):
            return True
        return segment_distance(x, y, *bar) <= half

    return inside


def rounded_square(left, top, right, bottom, corner):
    def inside(x, y):
        if not (left <= x <= right and top <= y <= bottom):
            return False
        nx = min(max(x, left + corner), right - corner)
        ny = min(max(y, top + corner), bottom - corner)
        return math.hypot(x - nx, y - ny) <= corner

    return inside


def red_white(width, height, square, symbol, levels):
    """Palette indexes 0 (white) .. levels-1 (red) of a white symbol on a red shape on white."""
    red = coverage(width, height, square)
    white = coverage(width, height, symbol)
    return [[round((levels - 1) * max(0.0, red[y][x] - white[y][x])) for x in range(width)]
            for y in range(height)]


# ---- The banner's lettering ----------------------------------------------------------------

# A small script hand: each glyph is an advance width and strokes in units (cap height 10,
# baseline 0, y up). A stroke marked "curve" is drawn as a smooth curve through its points.
GLYPHS = {
    "N": (7.5, [("curve", [(-0.8, 0.6), (0.2, 0.2), (0.8, 4), (1.2, 10)]),
                ("line", [(1.2, 10), (5.6, 0), (6.4, 9.4)]),
                ("curve", [(6.4, 9.4), (7.2, 10.4), (8.0, 10)])]),
    "o": (5.2, [("curve", [(2.6, 6), (0.6, 5.2), (0.2, 2.6), (1.2, 0.2), (2.8, 0),
                           (4.4, 1.4), (4.4, 4.4), (3.2, 5.9), (2.6, 6), (3.6, 6.3),
                           (5.4, 5.8)])]),
    "x": (5.0, [("curve", [(0, 5.4), (1.2, 6), (2.4, 3.6), (3.6, 0.4), (5.0, 0.4)]),
                ("line", [(0.4, 0), (4.6, 6)])]),
    "a": (6.0, [("curve", [(4.4, 4.8), (3.4, 6), (1.6, 5.6), (0.4, 3.2), (0.6, 0.8),
                           (1.8, 0), (3.4, 1.2), (4.4, 4.4)]),
                ("curve", [(4.6, 6), (4.0, 2.4), (4.2, 0.4), (5.0, 0), (6.2, 0.8)])]),
    "V": (7.0, [("curve", [(-0.4, 9.0), (0.4, 10), (1.2, 8.6), (3.2, 0)]),
                ("curve", [(3.2, 0), (5.2, 5), (6.8, 9.6), (8.0, 9.8)])]),
    "E": (6.4, [("curve", [(6.0, 9.0), (4.6, 10.2), (2.2, 9.8), (1.6, 8.0), (2.6, 6.0),
                           (4.2, 5.4)]),
                ("curve", [(4.2, 5.4), (1.6, 5.0), (0.2, 3.0), (0.8, 0.8), (3.0, 0),
                           (5.4, 0.4), (6.6, 1.6)])]),
    "L": (6.6, [("curve", [(5.4, 8.8), (4.6, 10.2), (3.2, 9.8), (2.6, 6.0), (2.0, 2.0),
                           (0.8, 0.2), (-0.2, 0.8), (0.8, 1.4), (3.0, 0.4), (5.0, 0),
                           (6.8, 0.8)])]),
    "T": (7.2, [("curve", [(-0.2, 8.8), (1.6, 10.2), (4.0, 9.6), (7.6, 10.4)]),
                ("curve", [(4.0, 9.8), (3.6, 5.0), (3.0, 1.2), (1.8, 0), (0.6, 0.8)])]),
    " ": (3.0, []),
    "1": (3.4, [("line", [(0.6, 7.4), (2.6, 10), (1.8, 0)])]),
    ".": (1.8, [("dot", [(0.6, 0.5)])]),
}

SLANT = 0.28  # x shift per unit of height
PEN = 0.62  # stroke half-width in units


def catmull_rom(points, steps=12):
    if len(points) < 3:
        return points
    padded = [points[0]] + points + [points[-1]]
    out = []
    for i in range(1, len(padded) - 2):
        p0, p1, p2, p3 = padded[i - 1], padded[i], padded[i + 1], padded[i + 2]
        for s in range(steps):
            t = s / steps
            out.append(tuple(
                0.5 * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t * t
                       + (-a + 3 * b - 3 * c + d) * t * t * t)
                for a, b, c, d in zip(p0, p1, p2, p3)))
    out.append(points[-1])
    return out


def lettering(text):
    """Segments (in units, slanted, y up) and the text's extent."""
    segments = []
    pen_x = 0.0
    for ch in text:
        advance, strokes = GLYPHS[ch]
        for kind, points in strokes:
            shifted = [(pen_x + x + SLANT * y, y) for x, y in points]
            if kind == "dot":
                segments.append((shifted[0], shifted[0]))
                continue
            path = catmull_rom(shifted) if kind == "curve" else shifted
            segments += list(zip(path, path[1:]))
        pen_x += advance + 1.0
    xs = [x for seg in segments for x, _ in seg]
    ys = [y for seg in segments for _, y in seg]
    return segments, (min(xs) - PEN, min(ys) - PEN, max(xs) + PEN, max(ys) + PEN)


def draw_banner(width, height, text):
    segments, (x0, y0, x1, y1) = lettering(text)
    scale = min((width - 4) / (x1 - x0), (height - 4) / (y1 - y0))
    left = (width - scale * (x1 - x0)) / 2
    top = (height - scale * (y1 - y0)) / 2

    def to_pixels(x, y):
        return left + (x - x0) * scale, top + (y1 - y) * scale

    ink = [[False] * (width * SUPER) for _ in range(height * SUPER)]
    half = PEN * scale
    for a, b in segments:
        ax, ay = to_pixels(*a)
        bx, by = to_pixels(*b)
        sx0 = max(0, int((min(ax, bx) - half) * SUPER))
        sx1 = min(width * SUPER - 1, int((max(ax, bx) + half) * SUPER) + 1)
        sy0 = max(0, int((min(ay, by) - half) * SUPER))
        sy1 = min(height * SUPER - 1, int((max(ay, by) + half) * SUPER) + 1)
        for sy in range(sy0, sy1 + 1):
            for sx in range(sx0, sx1 + 1):
                if not ink[sy][sx]:
                    px, py = (sx + 0.5) / SUPER, (sy + 0.5) / SUPER
                    if segment_distance(px, py, ax, ay, bx, by) <= half:
                        ink[sy][sx] = True
    samples = SUPER * SUPER
    return [[round(255 * sum(ink[y * SUPER + j][x * SUPER + i]
                             for j in range(SUPER) for i in range(SUPER)) / samples)
             for x in range(width)] for y in range(height)]


# ---- The pictures --------------------------------------------------------------------------


def rule():
    # 176 x 3, 1 bit per pixel: white, black, white rows. Palette index 0 black, 1 white.
    rows = [[1] * 176, [0] * 176, [1] * 176]
    return bmp_file(rows, 176, 3, 1, [BLACK, WHITE])


def power():
    square = rounded_square(0.0, 0.0, 30.0, 30.0, 6.0)
    rows = red_white(30, 30, square, power_symbol(15.0, 15.5, 30.0), 256)
    return bmp_file(rows, 30, 30, 8, gradient(WHITE, RED, 256))


def banner():
    rows = draw_banner(120, 30, "NoxaVELT 1.1")
    return bmp_file(rows, 120, 30, 8, gradient(WHITE, BLACK, 256))


def app_icon():
    images = []
    for size, bits in ((32, 4), (16, 8)):
        levels = 1 << bits
        square = rounded_square(0.0, 0.0, float(size), float(size), size / 10.0)
        rows = red_white(size, size, square, power_symbol(size / 2, size / 2 + 0.5, size), levels)
        images.append((size, bits, levels, icon_image(rows, size, bits,
                                                       gradient(WHITE, RED, levels))))
    return ico_file(images)


def main():
    for name, data in (("rule.bmp", rule()), ("power.bmp", power()), ("banner.bmp", banner()),
                       ("app.ico", app_icon())):
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
