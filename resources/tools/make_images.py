#!/usr/bin/env python3
"""Draws the tool's icons and title bar images and writes them as PNG and ICO.

Plain shapes on a transparent background, anti-aliased by supersampling.
Run from anywhere: python3 make_images.py [output folder]; by default the
images are written to ../image next to this script.
"""
import math
import os
import struct
import sys
import zlib

SS = 4  # supersampling factor per axis


class Canvas:
    def __init__(self, size):
        self.n = size
        self.big = size * SS
        self.px = [[(0, 0, 0, 0)] * self.big for _ in range(self.big)]

    # All coordinates are in output pixels (floats); shapes are filled where
    # the predicate holds for a sample point.
    def fill(self, color, inside, box=None):
        x0, y0, x1, y1 = box if box else (0, 0, self.n, self.n)
        bx0 = max(0, int(math.floor(x0 * SS)))
        by0 = max(0, int(math.floor(y0 * SS)))
        bx1 = min(self.big, int(math.ceil(x1 * SS)))
        by1 = min(self.big, int(math.ceil(y1 * SS)))
        for j in range(by0, by1):
            y = (j + 0.5) / SS
            row = self.px[j]
            for i in range(bx0, bx1):
                x = (i + 0.5) / SS
                if inside(x, y):
                    row[i] = blend(row[i], color)

    def rect(self, x0, y0, x1, y1, color, r=0.0):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            if r <= 0:
                return True
            cx = min(max(x, x0 + r), x1 - r)
            cy = min(max(y, y0 + r), y1 - r)
            return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
        self.fill(color, inside, (x0, y0, x1, y1))

    def circle(self, cx, cy, r, color):
        self.fill(color, lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r,
                  (cx - r, cy - r, cx + r, cy + r))

    def line(self, xa, ya, xb, yb, w, color):
        dx, dy = xb - xa, yb - ya
        ll = dx * dx + dy * dy

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - xa) * dx + (y - ya) * dy) / ll))
            px, py = xa + t * dx, ya + t * dy
            return (x - px) ** 2 + (y - py) ** 2 <= (w / 2) ** 2
        pad = w
        self.fill(color, inside, (min(xa, xb) - pad, min(ya, yb) - pad,
                                  max(xa, xb) + pad, max(ya, yb) + pad))

    def pixels(self):
        """Downsampled RGBA rows (premultiplied average, then un-premultiplied)."""
        out = []
        for y in range(self.n):
            row = []
            for x in range(self.n):
                r = g = b = a = 0
                for j in range(SS):
                    for i in range(SS):
                        pr, pg, pb, pa = self.px[y * SS + j][x * SS + i]
                        r += pr * pa
                        g += pg * pa
                        b += pb * pa
                        a += pa
                if a == 0:
                    row.append((0, 0, 0, 0))
                else:
                    row.append((round(r / a), round(g / a), round(b / a), round(a / (SS * SS))))
            out.append(row)
        return out


def blend(dst, src):
    sr, sg, sb, sa = src
    dr, dg, db, da = dst
    a = sa / 255.0
    b = da / 255.0
    oa = a + b * (1 - a)
    if oa == 0:
        return (0, 0, 0, 0)
    mix = lambda s, d: round((s * a + d * b * (1 - a)) / oa)
    return (mix(sr, dr), mix(sg, dg), mix(sb, db), round(oa * 255))


def png_bytes(rows):
    h = len(rows)
    w = len(rows[0])
    raw = b''.join(b'\x00' + bytes(c for p in row for c in p) for row in rows)

    def chunk(tag, data):
        return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def dib_bytes(rows):
    """One ICO entry as a 32-bit BMP (bottom-up BGRA plus a 1-bit AND mask)."""
    h = len(rows)
    w = len(rows[0])
    header = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    color = b''.join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(rows) for p in row)
    stride = ((w + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + color + bytes(mask)


def ico_bytes(images):
    entries = []
    blobs = []
    offset = 6 + 16 * len(images)
    for rows in images:
        n = len(rows)
        blob = dib_bytes(rows)
        entries.append(struct.pack('<BBBBHHII', n % 256, n % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack('<HHH', 0, 1, len(images)) + b''.join(entries) + b''.join(blobs)


WHITE = (255, 255, 255, 255)
BLUE = (16, 110, 190, 255)
LIGHT_BLUE = (74, 157, 248, 255)
DARK = (60, 66, 76, 255)
GREY = (150, 156, 164, 255)
GREEN = (19, 172, 94, 255)
GOLD = (232, 178, 48, 255)


def main_icon(n):
    c = Canvas(n)
    s = n / 128.0
    c.rect(4 * s, 4 * s, 124 * s, 124 * s, BLUE, 22 * s)
    # a chip: body with pins
    c.rect(34 * s, 30 * s, 94 * s, 90 * s, WHITE, 8 * s)
    c.rect(42 * s, 38 * s, 86 * s, 82 * s, LIGHT_BLUE, 4 * s)
    for k in range(4):
        y = (40 + k * 12) * s
        c.rect(22 * s, y, 34 * s, y + 6 * s, WHITE, 2 * s)
        c.rect(94 * s, y, 106 * s, y + 6 * s, WHITE, 2 * s)
    # a downward arrow into the chip: writing
    c.line(64 * s, 46 * s, 64 * s, 70 * s, 8 * s, WHITE)
    c.line(52 * s, 60 * s, 64 * s, 73 * s, 8 * s, WHITE)
    c.line(76 * s, 60 * s, 64 * s, 73 * s, 8 * s, WHITE)
    c.rect(30 * s, 100 * s, 98 * s, 108 * s, WHITE, 4 * s)
    return c.pixels()


def title_min():
    c = Canvas(12)
    c.rect(1.5, 8.5, 10.5, 10.0, WHITE)
    return c.pixels()


def title_max():
    c = Canvas(12)
    c.rect(1.5, 1.5, 10.5, 10.5, WHITE)
    # cut the inside out again, leaving a frame with a thicker top edge
    for y in range(4 * SS, 9 * SS):
        for x in range(3 * SS, 9 * SS):
            c.px[y][x] = (0, 0, 0, 0)
    return c.pixels()


def title_close():
    c = Canvas(12)
    c.line(2, 2, 10, 10, 1.6, WHITE)
    c.line(10, 2, 2, 10, 1.6, WHITE)
    return c.pixels()


def monitor(n):
    c = Canvas(n)
    s = n / 32.0
    c.rect(2 * s, 3 * s, 30 * s, 23 * s, DARK, 2.5 * s)
    c.rect(4 * s, 5 * s, 28 * s, 21 * s, LIGHT_BLUE, 1 * s)
    c.rect(13 * s, 23 * s, 19 * s, 27 * s, DARK)
    c.rect(8 * s, 27 * s, 24 * s, 29.5 * s, DARK, 1 * s)
    return c.pixels()


def hub():
    c = Canvas(32)
    c.rect(2, 9, 30, 23, DARK, 3)
    for k in range(3):
        x = 6 + k * 8
        c.rect(x, 13, x + 5, 19, WHITE, 1)
        c.rect(x + 1, 14, x + 4, 16, GREY)
    c.circle(27, 12, 1.3, GREEN)
    return c.pixels()


def port():
    c = Canvas(32)
    c.rect(5, 10, 27, 22, GREY, 2.5)
    c.rect(8, 13, 24, 19, DARK, 1)
    c.rect(10, 14, 22, 16, WHITE)
    return c.pixels()


def usb():
    c = Canvas(32)
    # a plug: metal head and a green body
    c.rect(4, 11, 14, 21, GREY, 1)
    c.rect(6, 13, 9, 15, DARK)
    c.rect(6, 17, 9, 19, DARK)
    c.rect(13, 9, 29, 23, GREEN, 3)
    c.line(18, 16, 25, 16, 1.6, WHITE)
    c.circle(18, 16, 1.6, WHITE)
    c.line(21, 16, 23, 13, 1.4, WHITE)
    c.line(22, 16, 24, 19, 1.4, WHITE)
    c.circle(23.2, 12.8, 1.1, WHITE)
    c.rect(23.2, 18.2, 25.4, 20.4, WHITE)
    return c.pixels()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'image')
    os.makedirs(out, exist_ok=True)

    def save(name, data):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
    save('titlemini.png', png_bytes(title_min()))
    save('titlemax.png', png_bytes(title_max()))
    save('titleclose.png', png_bytes(title_close()))
    save('main.ico', ico_bytes([main_icon(128)]))
    save('monitor.ico', ico_bytes([monitor(16), monitor(32), monitor(48)]))
    save('hub.ico', ico_bytes([hub()]))
    save('port.ico', ico_bytes([port()]))
    save('usb.ico', ico_bytes([usb()]))


if __name__ == '__main__':
    main()
