#!/usr/bin/env python3
"""Draws the program's pictures and writes them next to this script.

Only the standard library is used, so anyone can redraw them:

    python3 assets/pictures/make_pictures.py

Output (committed, so the build never needs this script):
  tavrel-converter-<N>.png  application icon, N = 16 24 32 48 64 128 256
  tavrel-converter.ico      the same sizes in one icon file
  tavrel-converter.svg      the same drawing for the desktop entry
  HAND-M.CUR                hand pointer, 32x32, hot spot at the fingertip
  drag.ico                  pointer shown while a list row is dragged, 32x32
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]


# ---------------------------------------------------------------- raster canvas


class Canvas:
    """RGBA float canvas; shapes are polygons filled with exact horizontal coverage."""

    SUBROWS = 16  # vertical samples per pixel row

    def __init__(self, size):
        self.size = size
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def fill(self, polys, colour):
        """Fills polygons (non-zero rule); colour is (r,g,b,a) or a function (x,y)->(r,g,b,a)."""
        size = self.size
        cover = {}
        edges = []
        for poly in polys:
            n = len(poly)
            for i in range(n):
                x0, y0 = poly[i]
                x1, y1 = poly[(i + 1) % n]
                if y0 != y1:
                    edges.append((x0, y0, x1, y1))
        if not edges:
            return
        ymin = max(0, int(math.floor(min(min(e[1], e[3]) for e in edges))))
        ymax = min(size, int(math.ceil(max(max(e[1], e[3]) for e in edges))))
        w = 1.0 / self.SUBROWS
        for row in range(ymin, ymax):
            for k in range(self.SUBROWS):
                y = row + (k + 0.5) * w
                xs = []
                for x0, y0, x1, y1 in edges:
                    if (y0 <= y < y1) or (y1 <= y < y0):
                        t = (y - y0) / (y1 - y0)
                        xs.append((x0 + t * (x1 - x0), 1 if y1 > y0 else -1))
                xs.sort()
                winding = 0
                for i in range(len(xs) - 1):
                    winding += xs[i][1]
                    if winding != 0:
                        self._span(cover, row, xs[i][0], xs[i + 1][0], w)
        for (row, col), c in cover.items():
            c = min(c, 1.0)
            rgba = colour(col + 0.5, row + 0.5) if callable(colour) else colour
            self._blend(row * size + col, rgba, c)

    def _span(self, cover, row, xa, xb, weight):
        xa = max(0.0, xa)
        xb = min(float(self.size), xb)
        if xb <= xa:
            return
        c0 = int(xa)
        c1 = min(int(math.ceil(xb)), self.size)
        for col in range(c0, c1):
            overlap = min(xb, col + 1) - max(xa, col)
            if overlap > 0:
                key = (row, col)
                cover[key] = cover.get(key, 0.0) + overlap * weight

    def _blend(self, i, rgba, coverage):
        r, g, b, a = rgba
        a *= coverage
        dst = self.px[i]
        out_a = a + dst[3] * (1 - a)
        if out_a <= 0:
            return
        for ch, src in enumerate((r, g, b)):
            dst[ch] = (src * a + dst[ch] * dst[3] * (1 - a)) / out_a
        dst[3] = out_a

    def rgba_rows(self):
        """Rows top to bottom, each a list of (r,g,b,a) bytes."""
        rows = []
        for y in range(self.size):
            row = []
            for x in range(self.size):
                r, g, b, a = self.px[y * self.size + x]
                row.append(tuple(max(0, min(255, int(round(v * 255)))) for v in (r, g, b, a)))
            rows.append(row)
        return rows


# ---------------------------------------------------------------- shapes


def hex_colour(text, alpha=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16) / 255, int(text[2:4], 16) / 255, int(text[4:6], 16) / 255, alpha)


def rounded_rect(x, y, w, h, r, steps=12):
    pts = []
    corners = [(x + w - r, y + r, -90), (x + w - r, y + h - r, 0), (x + r, y + h - r, 90),
               (x + r, y + r, 180)]
    for cx, cy, start in corners:
        for i in range(steps + 1):
            a = math.radians(start + 90 * i / steps)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def circle(cx, cy, r, steps=96):
    return [(cx + r * math.cos(2 * math.pi * i / steps), cy + r * math.sin(2 * math.pi * i / steps))
            for i in range(steps)]


def scaled(poly, f):
    return [(x * f, y * f) for x, y in poly]


# The icon is designed on a 256 x 256 grid: a calm blue tile, a white page with a folded corner
# and a few lines of text, and an orange badge with an arrow: a book becoming a document.
TILE_TOP = "#4A7FB5"
TILE_BOTTOM = "#2B5580"
PAGE = "#FFFFFF"
FOLD = "#C9D7E6"
LINE = "#8FA4BA"
BADGE = "#E8813A"
BADGE_RING = "#FFFFFF"
ARROW = "#FFFFFF"


def icon_shapes(size):
    """(name, polygons, fill) in 256-grid units; small sizes drop detail so they stay crisp."""
    small = size <= 24
    shapes = []
    shapes.append(("tile", [rounded_rect(8, 8, 240, 240, 48)], ("gradient", TILE_TOP, TILE_BOTTOM)))
    # Page with the top-right corner folded down.
    px0, py0, px1, py1, fold = 58, 34, 178, 214, 40
    page = [(px0, py0), (px1 - fold, py0), (px1, py0 + fold), (px1, py1), (px0, py1)]
    shapes.append(("page", [page], PAGE))
    shapes.append(("fold", [[(px1 - fold, py0), (px1 - fold, py0 + fold), (px1, py0 + fold)]], FOLD))
    # Text lines.
    if small:
        lines = [(78, 76, 126, 18), (78, 114, 72, 18), (78, 152, 60, 18)]
    else:
        lines = [(78, 74, 62, 10), (78, 98, 80, 10), (78, 122, 72, 10), (78, 146, 80, 10),
                 (78, 170, 48, 10)]
    shapes.append(("lines", [rounded_rect(x, y, w, h, h / 2, 4) for x, y, w, h in lines], LINE))
    # Badge with an arrow pointing right.
    cx, cy = 180, 180
    ring, radius = (54, 44) if not small else (62, 52)
    shapes.append(("badge-ring", [circle(cx, cy, ring)], BADGE_RING))
    shapes.append(("badge", [circle(cx, cy, radius)], BADGE))
    s = 1.0 if not small else 1.25
    arrow = [(-26, -8), (2, -8), (2, -24), (28, 0), (2, 24), (2, 8), (-26, 8)]
    arrow = [(cx + x * s, cy + y * s) for x, y in arrow]
    shapes.append(("arrow", [arrow], ARROW))
    return shapes


def render_icon(size):
    canvas = Canvas(size)
    f = size / 256.0
    for _name, polys, fill in icon_shapes(size):
        polys = [scaled(p, f) for p in polys]
        if isinstance(fill, tuple) and fill[0] == "gradient":
            top, bottom = hex_colour(fill[1]), hex_colour(fill[2])

            def colour(_x, y, top=top, bottom=bottom):
                t = min(1.0, max(0.0, y / size))
                return tuple(top[i] + (bottom[i] - top[i]) * t for i in range(4))

            canvas.fill(polys, colour)
        else:
            canvas.fill(polys, hex_colour(fill))
    return canvas.rgba_rows()


def icon_svg():
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
           '  <defs>',
           '    <linearGradient id="tile" x1="0" y1="0" x2="0" y2="256" '
           'gradientUnits="userSpaceOnUse">',
           f'      <stop offset="0" stop-color="{TILE_TOP}"/>',
           f'      <stop offset="1" stop-color="{TILE_BOTTOM}"/>',
           '    </linearGradient>',
           '  </defs>']
    for name, polys, fill in icon_shapes(256):
        d = " ".join("M " + " L ".join(f"{x:.2f},{y:.2f}" for x, y in p) + " Z" for p in polys)
        paint = "url(#tile)" if isinstance(fill, tuple) else fill
        out.append(f'  <path id="{name}" fill="{paint}" d="{d}"/>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------- pointer pixel art

# '.' transparent, '#' black, 'o' white, '+' light grey.
HAND = """
................................
........##......................
.......#oo#.....................
.......#oo#.....................
.......#oo#.....................
.......#oo#.....................
.......#oo#.....................
.......#oo###...................
.......#oo#oo###................
.......#oo#oo#oo###.............
.......#oo#oo#oo#oo#............
....##.#oo#oo#oo#oo#............
...#oo##oo+oo+oo+oo#............
...#ooo#ooooooooooo#............
....#oo#ooooooooooo#............
....#oooooooooooooo#............
.....#ooooooooooooo#............
.....#oooooooooooo+#............
......#ooooooooooo#.............
......#oooooooooo+#.............
.......#ooooooooo#..............
.......#oooooooo+#..............
.......###########..............
................................
................................
................................
................................
................................
................................
................................
................................
................................
"""
HAND_HOTSPOT = (8, 1)

# A row being moved: a small list row between an up and a down arrow, centred on (15, 16)
# so that the middle of the picture can serve as its hot spot.
DRAG = """
................................
................................
................................
................................
................................
...............#................
..............#o#...............
.............#ooo#..............
............#ooooo#.............
...........#ooooooo#............
..........#ooooooooo#...........
..........#####o#####...........
..............#o#...............
.....######################.....
.....#oooooooooooooooooooo#.....
.....#o++++++++++++++++++o#.....
.....#oooooooooooooooooooo#.....
.....#o+++++++++++++oooooo#.....
.....#oooooooooooooooooooo#.....
.....######################.....
..............#o#...............
..........#####o#####...........
..........#ooooooooo#...........
...........#ooooooo#............
............#ooooo#.............
.............#ooo#..............
..............#o#...............
...............#................
................................
................................
................................
................................
"""

PIXEL_COLOURS = {
    ".": (0, 0, 0, 0),
    "#": (0, 0, 0, 255),
    "o": (255, 255, 255, 255),
    "+": (190, 190, 190, 255),
}


def pixel_art(text):
    rows = [line for line in text.strip("\n").split("\n")]
    if len(rows) != 32 or any(len(r) != 32 for r in rows):
        raise SystemExit("pointer art must be 32 rows of 32 characters")
    return [[PIXEL_COLOURS[ch] for ch in row] for row in rows]


# ---------------------------------------------------------------- file formats


def png_bytes(rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(rows):
    """32-bit BGRA bitmap with its AND mask, as stored inside .ico and .cur files."""
    height, width = len(rows), len(rows[0])
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_stride = ((width + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + bytes(mask)


def icon_file(images, cursor_hotspot=None):
    """images: list of rows; a hot spot makes it a cursor (.cur) instead of an icon."""
    kind = 2 if cursor_hotspot else 1
    payloads = []
    for rows in images:
        size = len(rows)
        # Large entries are stored as PNG, as is usual for 256 pixel icons.
        payloads.append(png_bytes(rows) if size >= 256 else dib_bytes(rows))
    out = struct.pack("<HHH", 0, kind, len(images))
    offset = 6 + 16 * len(images)
    for rows, data in zip(images, payloads):
        w, h = len(rows[0]), len(rows)
        if cursor_hotspot:
            f1, f2 = cursor_hotspot
        else:
            f1, f2 = 1, 32
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, f1, f2, len(data), offset)
        offset += len(data)
    return out + b"".join(payloads)


def write(name, data):
    path = os.path.join(HERE, name)
    mode = "w" if isinstance(data, str) else "wb"
    with open(path, mode) as f:
        f.write(data)
    print("wrote", name, len(data), "bytes")


def main():
    icons = {}
    for size in ICON_SIZES:
        icons[size] = render_icon(size)
        write(f"tavrel-converter-{size}.png", png_bytes(icons[size]))
    write("tavrel-converter.ico", icon_file([icons[s] for s in ICON_SIZES]))
    write("tavrel-converter.svg", icon_svg())
    write("HAND-M.CUR", icon_file([pixel_art(HAND)], cursor_hotspot=HAND_HOTSPOT))
    write("drag.ico", icon_file([pixel_art(DRAG)]))


if __name__ == "__main__":
    main()
